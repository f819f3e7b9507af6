#pragma once
// A Platform whose answers the test sets and whose calls it records, for the
// decision tables of the supervisor, the relaunch and the watcher. The
// end-to-end tests use the real Linux platform instead.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace qs::chatgpt::testing {

class ScriptedPlatform final : public platform::Platform {
 public:
  std::atomic<bool> installed{true};
  std::atomic<bool> running{false};
  std::atomic<bool> installer{false};
  // What a launch does; by default ChatGPT runs afterwards. Set before use.
  std::function<Result<>(std::uint16_t)> launch;
  // What a close does; by default ChatGPT stops running.
  std::function<void()> close;
  // Which processes are ChatGPT; by default this test process, so that the
  // loopback servers it runs stand for ChatGPT's debugging port.
  std::function<bool(std::uint32_t)> chatgpt_process = [](std::uint32_t pid) { return pid == own_process_id(); };

  ScriptedPlatform() {
    launch = [this](std::uint16_t) {
      running = true;
      return ok();
    };
    close = [this] { running = false; };
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int count(std::string_view call) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& made : calls_) n += made == call;
    return n;
  }

  bool chatgpt_installed() override { return record("chatgpt_installed"), installed.load(); }
  void invalidate_install_cache() override { record("invalidate_install_cache"); }
  bool chatgpt_running() override { return record("chatgpt_running"), running.load(); }
  bool installer_running() override { return record("installer_running"), installer.load(); }
  Result<> launch_chatgpt(std::uint16_t port) override {
    record("launch_chatgpt:" + std::to_string(port));
    return launch(port);
  }
  void close_chatgpt() override {
    record("close_chatgpt");
    close();
  }
  void close_chatgpt_for_port() override {
    record("close_chatgpt_for_port");
    close();
  }
  std::optional<std::filesystem::path> node_executable() override { return std::nullopt; }
  Result<platform::StorageKey> storage_key(const std::filesystem::path&) override { return fail("not here"); }
  Result<platform::StorageKey> storage_key_interactive(const std::filesystem::path&) override {
    return fail("not here");
  }
  void request_accessibility() override {}
  bool needs_accessibility() override { return false; }
  void apply_launch_at_login(bool) override {}
  bool launch_at_login_supported() override { return false; }
  bool is_chatgpt_process(std::uint32_t pid) override { return chatgpt_process(pid); }

  static std::uint32_t own_process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<std::uint32_t>(getpid());
#endif
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace qs::chatgpt::testing
