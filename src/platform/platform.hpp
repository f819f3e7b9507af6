#pragma once
// Every operating-system service the program needs beyond windows and files:
// finding and supervising the ChatGPT app, finding Node.js, the storage key
// and start at login. Supervisors and commands only ever see this interface;
// start-up creates the one object and shares it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/result.hpp"

namespace qs::platform {

using StorageKey = std::array<std::uint8_t, 32>;

// Every operation blocks until its registry, file and child-process work is
// done, never throws, and reports trouble through its result or the log.
class Platform {
 public:
  virtual ~Platform() = default;

  // Answered from a 30-second cache.
  virtual bool chatgpt_installed() = 0;
  virtual void invalidate_install_cache() = 0;
  // False also when the process list cannot be read.
  virtual bool chatgpt_running() = 0;
  // The same question with nothing remembered from earlier looks, for a
  // quit that must not leave a ChatGPT running.
  virtual bool chatgpt_running_now() { return chatgpt_running(); }
  // While true, ChatGPT is neither closed nor started.
  virtual bool installer_running() = 0;
  // Ends any running ChatGPT and starts it with the debugging port open;
  // succeeds only once ChatGPT is seen running. Blocks for seconds.
  virtual Result<> launch_chatgpt(std::uint16_t debug_port) = 0;
  // Ends ChatGPT's process tree; returns once it is gone or after about 5 s.
  virtual void close_chatgpt() = 0;
  virtual void close_chatgpt_for_port() = 0;
  virtual std::optional<std::filesystem::path> node_executable() = 0;
  // Loads the key from storage.key in the data folder, creating it when absent.
  virtual Result<StorageKey> storage_key(const std::filesystem::path& data_folder) = 0;
  virtual Result<StorageKey> storage_key_interactive(const std::filesystem::path& data_folder) = 0;
  virtual void request_accessibility() = 0;
  virtual bool needs_accessibility() = 0;
  // Failures are logged, not returned.
  virtual void apply_launch_at_login(bool enabled) = 0;
  virtual bool launch_at_login_supported() = 0;
  // Whether the process runs a ChatGPT this platform knows, judged by its
  // executable file, never by its name (any program can take a name); false
  // when the process cannot be read.
  virtual bool is_chatgpt_process(std::uint32_t pid) = 0;
};

// The platform object of this build with its real tools, clock and random
// source. The engine folder is where the Linux stand-in looks for a bundled
// node; Windows leaves that search to the engine supervisor.
std::shared_ptr<Platform> create_platform(const std::filesystem::path& engine_folder);

}  // namespace qs::platform
