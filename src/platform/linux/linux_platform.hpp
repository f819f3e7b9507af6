#pragma once
// The Linux stand-in for the Windows services, so the whole program runs and
// is tested here: ChatGPT is the executable named "ChatGPT" on PATH, and its
// processes, read from /proc, are those that run that very file (never those
// that merely carry its name); start at login is an XDG autostart entry, and
// the storage key is a plain 0600 file (not encrypted at rest).
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "platform/linux/executable_watch.hpp"
#include "platform/linux/process_cache.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/random_source.hpp"

namespace qs::platform {

// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::filesystem::path default_autostart_folder();

struct LinuxPlatformOptions {
  std::shared_ptr<Clock> clock = system_clock();
  RandomSource random = system_random_source();
  // The engine folder; a node in its runtime folder comes before PATH.
  std::filesystem::path engine_folder;
  std::filesystem::path autostart_folder = default_autostart_folder();
};

class LinuxPlatform final : public Platform {
 public:
  explicit LinuxPlatform(LinuxPlatformOptions options = {});

  bool chatgpt_installed() override;
  void invalidate_install_cache() override;
  bool chatgpt_running() override;
  bool chatgpt_running_now() override;
  bool installer_running() override;
  Result<> launch_chatgpt(std::uint16_t debug_port) override;
  void close_chatgpt() override;
  void close_chatgpt_for_port() override;
  std::optional<std::filesystem::path> node_executable() override;
  Result<StorageKey> storage_key(const std::filesystem::path& data_folder) override;
  Result<StorageKey> storage_key_interactive(const std::filesystem::path& data_folder) override;
  void request_accessibility() override;
  bool needs_accessibility() override;
  void apply_launch_at_login(bool enabled) override;
  bool launch_at_login_supported() override;
  bool is_chatgpt_process(std::uint32_t pid) override;

  std::filesystem::path autostart_entry() const;

 private:
  void end_chatgpt_tree();
  bool wait_for_chatgpt_to_end();
  bool wait_for_chatgpt_to_run();
  void reap_launched();

  std::shared_ptr<Clock> clock_;
  RandomSource random_;
  std::filesystem::path engine_folder_;
  std::filesystem::path autostart_folder_;

  // What every process runs, so that a pass does not read the whole process table.
  ProcessCache processes_;
  // Opens of ChatGPT's file: a process that starts it late is read again at once.
  std::mutex watch_mutex_;
  ExecutableWatch chatgpt_starts_;

  std::mutex install_mutex_;
  bool installed_ = false;
  std::optional<Clock::Monotonic::time_point> checked_at_;

  // ChatGPT processes started here, waited for once they end so none lingers as a zombie.
  std::mutex launched_mutex_;
  std::vector<std::unique_ptr<ChildProcess>> launched_;
};

// The first "{name}" that is an executable file in a folder of PATH.
std::optional<std::filesystem::path> find_executable_on_path(std::string_view name);

// Sends the signal to every process that runs the ChatGPT on PATH and to all
// their descendants; a process that only carries the name is left alone.
void signal_chatgpt_trees(int signal_number);

}  // namespace qs::platform
