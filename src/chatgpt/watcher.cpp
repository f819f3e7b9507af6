#include "chatgpt/watcher.hpp"

#include "core/log.hpp"
#include "platform/platform.hpp"

namespace qs::chatgpt {
namespace {

// Within this long of a launch that is not yet waiting for the engine, a
// listener without ChatGPT's page may still be ChatGPT starting up.
constexpr auto kLaunchFresh = std::chrono::seconds(10);

class Pass {
 public:
  explicit Pass(ChatGptSupervisor& supervisor)
      : supervisor_(supervisor),
        platform_(supervisor.platform()),
        clock_(supervisor.clock()),
        endpoints_(supervisor.endpoints()),
        log_(log::chatgpt()) {}

  // Steps 1 to 6; each return leads to the status step.
  void decide() {
    if (supervisor_.quitting()) return;
    if (platform_.installer_running()) return;
    const bool installed = platform_.chatgpt_installed();
    const bool running = platform_.chatgpt_running();
    if (installed && !supervisor_.note_installed()) return arm_new_install();
    if (!running) return not_running();
    running_pass();
  }

 private:
  void arm_new_install() {
    log_.info("ChatGPT desktop app was just installed — arming CDP port");
    if (auto held = supervisor_.try_lock_backoff(); held && !(*held)->restarted_within(clock_, RESTART_SETTLE))
      (*held)->reset_backoff();
    supervisor_.relaunch_with_debug_port(true);
  }

  void not_running() {
    supervisor_.clear_page_seen();
    if (!supervisor_.port_blocked()) {
      // The user closed ChatGPT: it stays closed, and no connection notice is owed.
      if (auto held = supervisor_.try_lock_backoff()) (*held)->reset_backoff();
      supervisor_.forget_connected_notice();
      return;
    }
    if (debug_endpoint_alive(endpoints_)) return;
    // Written when ChatGPT starts, not on every pass that finds the port
    // still taken by a program that is no debugging endpoint.
    supervisor_.relaunch_with_debug_port(
        true, [&] { log_.info("port {} is free again - starting ChatGPT with it", endpoints_.debug_port); });
  }

  void running_pass() {
    if (sidecar_connected(endpoints_)) {
      supervisor_.mark_page_seen();
      if (auto held = supervisor_.try_lock_backoff()) (*held)->reset_backoff();
      supervisor_.mark_attached();
      return;
    }
    if (supervisor_.chatgpt_reloading()) {
      log_.debug("ChatGPT is reloading its page - leaving the process alone");
      return;
    }
    const bool page = chatgpt_page_on_debug_port(endpoints_);
    if (page && !sidecar_ready(endpoints_)) {
      supervisor_.clear_attach_pending();
      return;
    }
    if (supervisor_.attach_grace_active(page)) {
      log_.debug("sidecar is attaching to ChatGPT's debug port - leaving it alone this tick");
      return;
    }
    if (!restart_fresh() && debug_port_foreign(endpoints_)) {
      if (auto held = supervisor_.try_lock_backoff()) (*held)->forget_restart();
      supervisor_.mark_port_blocked();
      if (platform_.chatgpt_running()) platform_.close_chatgpt_for_port();
      return;
    }
    forget_restart_if_replaced();
    if (restart_settling()) {
      log_.debug("ChatGPT restart is settling — leaving it alone this tick");
      return;
    }
    log_.info("ChatGPT is running without Quillshade attached — forcing relaunch");
    supervisor_.relaunch_with_debug_port(false);
  }

  // A launch that returned under 10 s ago and is not yet waiting for the
  // engine; a relaunch under way counts as fresh too.
  bool restart_fresh() {
    auto held = supervisor_.try_lock_backoff();
    if (!held) return true;
    const RestartBackoff& backoff = **held;
    return backoff.restarted_within(clock_, RESTART_SETTLE) && !backoff.waiting_for_attach &&
           backoff.restarted_within(clock_, kLaunchFresh);
  }

  // ChatGPT's page gone while our restart waited for the engine: someone
  // replaced ChatGPT, so its outage starts afresh.
  void forget_restart_if_replaced() {
    auto held = supervisor_.try_lock_backoff();
    if (!held) return;
    RestartBackoff& backoff = **held;
    if (!backoff.restarted_within(clock_, RESTART_SETTLE) || !backoff.waiting_for_attach) return;
    if (chatgpt_page_on_debug_port(endpoints_)) return;
    clock_.sleep_for(std::chrono::seconds(1));
    if (chatgpt_page_on_debug_port(endpoints_)) return;
    log_.info("ChatGPT was replaced while our restart was settling - treating it as a new outage");
    backoff.forget_restart();
  }

  bool restart_settling() {
    auto held = supervisor_.try_lock_backoff();
    return !held || (*held)->restarted_within(clock_, RESTART_SETTLE);
  }

  ChatGptSupervisor& supervisor_;
  platform::Platform& platform_;
  Clock& clock_;
  const Endpoints& endpoints_;
  spdlog::logger& log_;
};

}  // namespace

void chatgpt_watcher_pass(const EventSink& sink, ChatGptSupervisor& supervisor) {
  Pass(supervisor).decide();
  sink(CHATGPT_STATUS_EVENT, to_json(supervisor.chatgpt_status_probe()));
  supervisor.clock().sleep_for(WATCH_INTERVAL);
}

void chatgpt_watcher(EventSink sink, std::shared_ptr<ChatGptSupervisor> supervisor) {
  supervisor->relaunch_with_debug_port(true);
  for (;;) chatgpt_watcher_pass(sink, *supervisor);
}

}  // namespace qs::chatgpt
