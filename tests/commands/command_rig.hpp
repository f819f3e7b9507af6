#pragma once
// What the command tests stand on: the settings file of a data folder, a
// platform stand-in for the Windows services, a minimal application that
// records what the commands ask of it, and a responder that records the one
// answer of a call.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "framework/app.hpp"
#include "framework/invoke.hpp"
#include "platform/platform.hpp"
#include "commands/sidecar_request.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/supervisor.hpp"
#include "state/backend.hpp"
#include "support/files.hpp"

namespace qs::commands::testing {

// The stored record as the file holds it.
inline json::Json settings_file(const std::filesystem::path& data_folder) {
  return json::Json::parse(test::read_text(data_folder / "settings.json"));
}

// An engine supervisor for tests whose engine is a script server this
// supervisor did not start: it lets what is sent to the engine reach it.
inline std::shared_ptr<sidecar::SidecarSupervisor> stand_in_engine_supervisor(const std::filesystem::path& folder,
                                                                               std::uint16_t port = ENGINE_PORT) {
  return std::make_shared<sidecar::SidecarSupervisor>(sidecar::SidecarOptions{
      .sidecar_dir = folder,
      .settings_path = folder / "settings.json",
      .port = port,
      .engine_peer_check = [](const net::ConnectionEnds&) { return std::optional<std::string>(); }});
}

// Stands in for the Windows services: scripted answers, every call recorded.
class RecordingPlatform final : public platform::Platform {
 public:
  std::atomic<bool> installed = false;
  std::atomic<bool> running = false;
  std::atomic<bool> installer = true;  // keeps a relaunch from going further than its guards

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool called(const std::string& name) const {
    const auto all = calls();
    return std::find(all.begin(), all.end(), name) != all.end();
  }
  bool wait_for_call(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return std::find(calls_.begin(), calls_.end(), name) != calls_.end(); });
  }
  std::vector<bool> launch_at_login_applied() const {
    std::lock_guard lock(mutex_);
    return applied_;
  }

  bool chatgpt_installed() override { return note("chatgpt_installed"), installed.load(); }
  void invalidate_install_cache() override { note("invalidate_install_cache"); }
  bool chatgpt_running() override { return note("chatgpt_running"), running.load(); }
  bool installer_running() override { return note("installer_running"), installer.load(); }
  Result<> launch_chatgpt(std::uint16_t) override { return note("launch_chatgpt"), fail("not in tests"); }
  void close_chatgpt() override { note("close_chatgpt"); }
  void close_chatgpt_for_port() override { note("close_chatgpt_for_port"); }
  std::optional<std::filesystem::path> node_executable() override { return std::nullopt; }
  Result<platform::StorageKey> storage_key(const std::filesystem::path&) override { return fail("not in tests"); }
  Result<platform::StorageKey> storage_key_interactive(const std::filesystem::path&) override {
    return fail("not in tests");
  }
  void request_accessibility() override { note("request_accessibility"); }
  bool needs_accessibility() override { return note("needs_accessibility"), false; }
  void apply_launch_at_login(bool enabled) override {
    {
      std::lock_guard lock(mutex_);
      applied_.push_back(enabled);
    }
    note("apply_launch_at_login");
  }
  bool launch_at_login_supported() override { return note("launch_at_login_supported"), true; }
  // No debugging port these tests open belongs to ChatGPT.
  bool is_chatgpt_process(std::uint32_t) override { return false; }

 private:
  void note(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(name);
    }
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<bool> applied_;
};

// The answer of one call.
class RecordingResponder final : public fw::Responder {
 public:
  struct Answer {
    bool resolved = false;
    json::Json value;
    std::string text;  // as sent, with the sender's key order
    std::chrono::steady_clock::time_point at;
  };
  void resolve_json(std::string text) override { record({true, json::Json::parse(text), std::move(text), now()}); }
  void reject_json(std::string text) override { record({false, json::Json::parse(text), std::move(text), now()}); }

  std::optional<Answer> answer() const {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return answer_.has_value(); });
    return answer_;
  }
  int answer_count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
  void record(Answer answer) {
    {
      std::lock_guard lock(mutex_);
      ++count_;
      if (!answer_) answer_ = std::move(answer);
    }
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

// Only what the commands use: the opener, the exit request, the package
// version, the runtime and the shared state. Windows and trays are absent.
class RecordingApp final : public fw::App {
 public:
  RecordingApp() { context_.package.version_text = "1.0.2"; }

  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }
  void fail_opening_with(std::string text) { open_failure_ = std::move(text); }

  std::shared_ptr<fw::Window> get_window(std::string_view) const override { return nullptr; }
  std::vector<std::shared_ptr<fw::Window>> windows() const override { return {}; }
  Result<std::shared_ptr<fw::Window>> build_window(const fw::WindowSpec&) override { return fail("no windows"); }
  Result<std::optional<fw::Monitor>> primary_monitor() const override { return std::optional<fw::Monitor>{}; }
  Result<std::shared_ptr<fw::TrayIcon>> create_tray_icon(fw::TrayIconSpec) override { return fail("no tray"); }
  std::shared_ptr<fw::TrayIcon> tray_icon(std::string_view) const override { return nullptr; }
  void emit_json(std::string_view, std::string) override {}
  std::optional<std::filesystem::path> resource_folder() const override { return std::nullopt; }
  std::optional<std::filesystem::path> user_data_folder() const override { return std::nullopt; }
  Result<> open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    if (open_failure_) return fail(*open_failure_);
    return ok();
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  void run_on_main_thread(std::function<void()> work) override { work(); }
  const fw::Context& context() const override { return context_; }

 private:
  fw::Context context_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> open_failure_;
  std::optional<int> exit_code_;
};

// One call as the framework would deliver it.
inline fw::Invoke call_of(const std::shared_ptr<RecordingApp>& app, std::string command,
                          std::variant<json::Json, fw::RawBytes> payload,
                          const std::shared_ptr<RecordingResponder>& responder) {
  fw::Invoke call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  call.window_label = "main";
  call.app = app;
  call.responder = responder;
  return call;
}

}  // namespace qs::commands::testing
