#pragma once
// The Windows platform object: the ChatGPT Store package, its processes
// through tasklist/taskkill and application activation, Node.js on PATH,
// the DPAPI-protected storage key and the per-user Run key.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.hpp"
#include "platform/chatgpt_candidates.hpp"
#include "platform/platform.hpp"
#include "platform/random_source.hpp"

namespace qs::platform {

// The outside programs, by full path so that a planted file in the working
// folder or on PATH is never started in their place.
struct WindowsTools {
  std::filesystem::path tasklist;
  std::filesystem::path taskkill;
  std::filesystem::path powershell;
  // How long each may run: on a healthy system each takes well under one
  // second (PowerShell's start up to two), and a stuck process or package
  // service must not hang start-up or quit.
  std::chrono::milliseconds tasklist_limit{5000};
  std::chrono::milliseconds taskkill_limit{5000};
  std::chrono::milliseconds powershell_limit{8000};

  static WindowsTools in_system_folder();
};

// One way to start ChatGPT: through application activation by its
// application user model id, or as a plain executable.
struct LaunchTarget {
  std::variant<std::string, std::filesystem::path> how;

  // The id, or the path as text.
  std::string text() const;
  friend bool operator==(const LaunchTarget&, const LaunchTarget&) = default;
};

// The targets for executable paths in order: a path inside a Store package
// folder becomes the package family's id, so every installed version of one
// family gives one activation; other paths stay executables.
std::vector<LaunchTarget> launch_targets(const std::vector<std::filesystem::path>& paths);

struct WindowsPlatformOptions {
  std::shared_ptr<Clock> clock = system_clock();
  WindowsTools tools = WindowsTools::in_system_folder();
  RandomSource random = system_random_source();
};

class WindowsPlatform final : public Platform {
 public:
  explicit WindowsPlatform(WindowsPlatformOptions options = {});

  bool chatgpt_installed() override;
  void invalidate_install_cache() override;
  bool chatgpt_running() override;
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
  // By the file its process runs: one of the installed copies, or the Store
  // query's location, however the path to it is spelled.
  bool is_chatgpt_process(std::uint32_t pid) override;

  // The Store query's install location of ChatGPT.exe, reused for 60 seconds
  // (a location only while its file exists).
  std::optional<std::filesystem::path> appx_install_location();

 private:
  struct AppxLocationAnswer {
    Clock::Monotonic::time_point asked_at;
    std::optional<std::filesystem::path> location;
  };
  struct InstallCache {
    std::mutex mutex;
    bool installed = false;
    std::optional<Clock::Monotonic::time_point> checked_at;
    const std::chrono::nanoseconds ttl = std::chrono::seconds(30);
  };

  Result<> start(const LaunchTarget& target, const std::string& argument);
  void end_chatgpt_and_wait();
  bool wait_for_chatgpt_to_end();
  bool wait_for_chatgpt_to_run();
  void forget_appx_location();

  std::shared_ptr<Clock> clock_;
  WindowsTools tools_;
  RandomSource random_;

  std::mutex appx_location_mutex_;
  std::optional<AppxLocationAnswer> appx_location_cache_;
  InstallCache install_cache_;
};

// Every installed copy of ChatGPT.exe found through the per-user package
// registry and the WindowsApps folder, in candidate order.
std::vector<ChatGptCandidate> find_chatgpt_candidates();

// In one folder of PATH only "{name}.exe" counts: an extension-less file
// (Node's shell script) cannot be started by CreateProcessW.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// Protects (true) or unprotects (false) bytes for the current user.
Result<std::vector<std::uint8_t>> dpapi_protect(std::span<const std::uint8_t> input, bool protect);

}  // namespace qs::platform
