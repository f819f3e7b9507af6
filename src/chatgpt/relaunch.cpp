// The one path that starts or restarts ChatGPT with the debugging port open.
#include <exception>
#include <future>

#include "chatgpt/supervisor.hpp"
#include "core/log.hpp"
#include "platform/platform.hpp"

namespace qs::chatgpt {
namespace {

constexpr auto kPagePollInterval = std::chrono::milliseconds(500);
// With a 500 ms sleep before each look, the page gets about 15 s, plus the time the probes take.
constexpr int kPageTries = 30;
// Six looks with 500 ms after each give the engine about 3 s, plus probe time.
constexpr int kAttachTries = 6;
// Right after a launch ChatGPT itself may hold the port without a page yet.
constexpr auto kLaunchFresh = std::chrono::seconds(10);

}  // namespace

Result<> launch_chatgpt_blocking(std::shared_ptr<platform::Platform> platform, std::uint16_t debug_port) {
  return platform->launch_chatgpt(debug_port);
}

std::expected<Result<>, std::string> ChatGptSupervisor::launch_on_blocking_pool() {
  // Only the job holds the promise: a job dropped unrun breaks it instead of
  // leaving this wait hanging.
  auto promise = std::make_shared<std::promise<Result<>>>();
  // The future has to be taken here, because the next statement moves the promise into the job.
  auto outcome = promise->get_future();
  spawn_blocking_([promise = std::move(promise), platform = platform_, port = endpoints_.debug_port,
                   launches = launches_]() mutable {
    // Quitting began before this job ran: nothing may start now.
    if (!launches->begin()) {
      promise->set_value(fail("not launched: quitting"));
      return;
    }
    try {
      // Each begin() that succeeded is matched by one end(), on this path and in the handler
      // below. It comes before the promise is filled, so the launch no longer counts as under way
      // when the waiting thread wakes.
      auto launched = launch_chatgpt_blocking(std::move(platform), port);
      launches->end();
      promise->set_value(std::move(launched));
    } catch (...) {
      launches->end();
      promise->set_exception(std::current_exception());
    }
  });
  try {
    // Blocks until the job fills the promise or is destroyed. In the second case get() throws
    // future_error, which must be caught before std::exception because it derives from it.
    return outcome.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the launch job was cancelled"));
  } catch (const std::exception& error) {
    return std::unexpected(std::string("the launch job panicked: ") + error.what());
  } catch (...) {
    return std::unexpected(std::string("the launch job panicked"));
  }
}

// Runs cheap guards without the lock, repeats the important ones under it, then launches and waits
// for page and engine. The lock stays held until the method returns, so a second caller gives up
// at try_lock_backoff instead of starting another launch.
void ChatGptSupervisor::relaunch_with_debug_port(bool force, const std::function<void()>& announce) {
  auto& log = log::chatgpt();

  // Guards before the relaunch lock.
  if (quitting()) return;
  if (chatgpt_reloading()) {
    log.debug("ChatGPT is reloading its page - not restarting it");
    return;
  }
  if (sidecar_connected(endpoints_)) {
    mark_page_seen();
    mark_attached();
    return;
  }
  // The page is already there and the engine itself is not ready, so restarting ChatGPT would gain
  // nothing.
  if (chatgpt_page_on_debug_port(endpoints_) && !sidecar_ready(endpoints_)) return;

  auto held = try_lock_backoff();
  if (!held) {
    log.debug("ChatGPT relaunch already in progress - skipping duplicate request");
    return;
  }
  RestartBackoff& backoff = **held;

  // Guards under the lock.
  if (sidecar_connected(endpoints_)) {
    backoff.reset_backoff();
    return;
  }
  const bool page = chatgpt_page_on_debug_port(endpoints_);
  if (page && !sidecar_ready(endpoints_)) {
    clear_attach_pending();
    backoff.reset_backoff();
    return;
  }
  // Reached with a page only when the engine is ready but not attached. The first such call starts
  // the 15 s grace; a call without a page clears it and goes on.
  if (attach_grace_active(page)) {
    log.debug("sidecar is attaching to ChatGPT's debug port - not restarting it");
    return;
  }
  if (quitting()) return;
  if (platform_->installer_running()) {
    log.info("ChatGPT installer is running — deferring CDP relaunch");
    return;
  }
  const bool running = platform_->chatgpt_running();
  // Tested before restart_due, so a back-off does not delay noticing that the port is taken.
  // Forgetting the restart also lets the next attempt start without a wait once the port is free.
  if ((running || force) && debug_port_foreign(endpoints_)) {
    backoff.forget_restart();
    // Has to come before the close: mark_port_blocked sends its notice only while ChatGPT is still
    // running.
    mark_port_blocked();
    if (running) platform_->close_chatgpt_for_port();
    return;
  }
  if (!backoff.restart_due(*clock_)) return;
  if (!running && !force) {
    log.info("ChatGPT exited before the restart - leaving it closed");
    return;
  }
  if (!platform_->chatgpt_installed()) {
    if (!running) {
      log.info("ChatGPT desktop app is not installed — nothing to launch");
      return;
    }
    log.info("ChatGPT is running but install cache missed it — invalidating");
    platform_->invalidate_install_cache();
  }

  // Announcement and launch.
  if (announce) announce();
  // Clears the flag and keeps its old value, which picks the notice below: Reopening after a
  // block, Restarting for a running app, Opening otherwise. The first two also leave a Connected
  // notice owed, which mark_attached sends.
  const bool was_blocked = port_blocked_.exchange(false);
  log.info("forcing ChatGPT restart with --remote-debugging-port={}", endpoints_.debug_port);
  // A sighting of the old page would otherwise let chatgpt_reloading take the restart for a page
  // reload.
  clear_page_seen();
  if (was_blocked) {
    connected_notice_pending_.store(true);
    send_notice(NoticeKind::Reopening);
  } else if (running) {
    connected_notice_pending_.store(true);
    send_notice(NoticeKind::Restarting);
  } else {
    send_notice(NoticeKind::Opening);
  }

  const auto launched = launch_on_blocking_pool();
  // Quitting may have stopped waiting for this launch, so a ChatGPT started meanwhile is closed
  // from here.
  if (quitting()) {
    platform_->close_chatgpt();
    return;
  }
  // The outer error means the job threw or was dropped; the inner one below means the platform
  // reported a failure. Both count as a failed attempt.
  if (!launched) {
    log.warn("relaunch ChatGPT task failed: {}", launched.error());
    backoff.backoff_after_no_debug_port(*clock_);
    return;
  }
  if (!*launched) {
    log.warn("relaunch ChatGPT failed: {}", launched->error().message);
    backoff.backoff_after_no_debug_port(*clock_);
    return;
  }
  // Must precede the wait, which measures the 10 s launch period from this time.
  backoff.mark_restarted(*clock_);
  wait_for_page_then_engine(backoff);
}

void ChatGptSupervisor::wait_for_page_then_engine(RestartBackoff& backoff) {
  bool page = false;
  for (int attempt = 0; attempt < kPageTries && !page; ++attempt) {
    clock_->sleep_for(kPagePollInterval);
    // For the first 10 s after the launch a foreign answer is not acted on. At 10 whole seconds
    // the test below starts to count.
    const bool fresh = !backoff.waiting_for_attach && backoff.restarted_within(*clock_, kLaunchFresh);
    if (!fresh && debug_port_foreign(endpoints_)) {
      log::chatgpt().info("debug port is not ChatGPT's page; closing ChatGPT");
      backoff.forget_restart();
      mark_port_blocked();
      platform_->close_chatgpt_for_port();
      return;
    }
    page = chatgpt_page_on_debug_port(endpoints_);
  }
  // No page in any of the tries counts as a failed attempt and sets the next back-off.
  if (!page) {
    backoff.backoff_after_no_debug_port(*clock_);
    return;
  }
  for (int attempt = 0; attempt < kAttachTries; ++attempt) {
    if (sidecar_connected(endpoints_)) {
      backoff.reset_backoff();
      mark_attached();
      return;
    }
    clock_->sleep_for(kPagePollInterval);
  }
  // The page came up but the engine did not attach: this too counts as a failed attempt, and
  // waiting_for_attach records the difference.
  backoff.backoff_after_attach_wait(*clock_);
}

}  // namespace qs::chatgpt
