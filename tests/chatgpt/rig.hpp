#pragma once
// A supervisor wired to real loopback peers: ChatGPT's debugging port (served
// while the scripted "ChatGPT" runs with it) and the engine, on a manual clock.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "chatgpt/supervisor.hpp"
#include "local_peers.hpp"
#include "recorders.hpp"
#include "scripted_platform.hpp"
#include "support/ports.hpp"

namespace qs::chatgpt::testing {

class Rig {
 public:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedPlatform> platform = std::make_shared<ScriptedPlatform>();
  PortServer chatgpt{test::unused_port()};
  PortServer engine{test::unused_port()};
  ChatGptLog logs;
  NoticeRecorder notices;

  // What the peers say; tests change these at any time.
  std::function<bool()> page = [] { return true; };
  std::atomic<bool> engine_ready{true};
  std::atomic<bool> engine_attached{true};

  std::shared_ptr<ChatGptSupervisor> supervisor;

  // The supervisor's clock may wrap `clock` (to pause the watcher).
  explicit Rig(BlockingSpawner spawner = {}, std::shared_ptr<Clock> supervisor_clock = nullptr) {
    chatgpt.on("/json/list", [this] { return targets_json(page()); });
    chatgpt.on("/json/version", std::string(kVersionJson));
    engine.on("/health", [this] { return std::string(engine_ready ? R"({"ready":true})" : R"({"ready":false})"); });
    engine.on("/cdp-status", [this] {
      return std::string(engine_attached ? R"({"connected":true,"injectVersion":"7"})" : R"({"connected":false})");
    });
    engine.start();
    // A launch starts "ChatGPT" with its debugging port; a close ends both.
    platform->launch = [this](std::uint16_t) {
      platform->running = true;
      chatgpt.start();
      return ok();
    };
    // Quitting and a relaunch may both close at once, as on the real platform.
    platform->close = [this] {
      std::lock_guard lock(close_mutex_);
      platform->running = false;
      chatgpt.stop();
    };
    // The platform tells who is ChatGPT: by default this test process, which runs both servers.
    options_ = {.clock = supervisor_clock ? supervisor_clock : clock,
                .endpoints = {.debug_port = chatgpt.port(), .sidecar_port = engine.port()},
                .spawn_blocking = std::move(spawner)};
    rebuild_supervisor();
  }

  // A new supervisor, as start-up builds it, with the notifier installed.
  void rebuild_supervisor() {
    supervisor = new_chatgpt_supervisor(platform, options_);
    supervisor->set_notifier(notices.notifier());
  }

  std::uint16_t debug_port() const { return chatgpt.port(); }

  // ChatGPT running with its debugging port open.
  void chatgpt_with_port() {
    platform->running = true;
    chatgpt.start();
  }
  // ChatGPT running as the user started it, without the port.
  void chatgpt_without_port() { platform->running = true; }

  // Another program serving a debugging endpoint on ChatGPT's port, listing
  // the given targets (by default a plain web page).
  std::unique_ptr<NodeProcess> foreign_on_port(const std::string& targets = "") const {
    std::vector<std::pair<std::string, std::string>> env;
    if (!targets.empty()) env.emplace_back("FOREIGN_TARGETS", targets);
    auto process = std::make_unique<NodeProcess>("foreign_debug_port.mjs",
                                                 std::vector<std::string>{std::to_string(debug_port())}, env);
    wait_for_port(debug_port(), true);
    return process;
  }

  std::string port_held_warning() const {
    return "port " + std::to_string(debug_port()) +
           " is held by another program - keeping ChatGPT closed until it is free";
  }
  std::string forcing_log() const {
    return "forcing ChatGPT restart with --remote-debugging-port=" + std::to_string(debug_port());
  }
  int launches() const { return platform->count("launch_chatgpt:" + std::to_string(debug_port())); }

  // A copy of the back-off, read under the relaunch lock.
  RestartBackoff backoff() {
    auto held = supervisor->try_lock_backoff();
    return held ? **held : RestartBackoff{};
  }
  void edit_backoff(const std::function<void(RestartBackoff&)>& edit) {
    auto held = supervisor->try_lock_backoff();
    edit(**held);
  }

 private:
  ChatGptOptions options_;
  std::mutex close_mutex_;
};

}  // namespace qs::chatgpt::testing
