/*
 * Keeps the shared state around ChatGPT's restarts and carries out the small operations the
 * relaunch is built from. Sightings, notice times and the notifier each have their own mutex,
 * while the flags are atomics; the back-off is reached through the relaunch lock. Probes feed the
 * sightings, and these decide whether a missing page is a reload or a slow attach still within its
 * grace. Quitting sets its flag first, then stops launches, and closes ChatGPT last.
 */
#include "chatgpt/supervisor.hpp"

#include <thread>

#include "core/log.hpp"
#include "notice/notice_text.hpp"
#include "platform/platform.hpp"

namespace qs::chatgpt {

// Members are initialised in the order the class declares them, so platform_ is already set when
// installed_seen_ asks it, although the parameter has been moved from.
ChatGptSupervisor::ChatGptSupervisor(std::shared_ptr<platform::Platform> platform, ChatGptOptions options)
    : platform_(std::move(platform)),
      installed_seen_(platform_->chatgpt_installed()),
      clock_(options.clock ? std::move(options.clock) : system_clock()),
      endpoints_(std::move(options.endpoints)),
      spawn_blocking_(std::move(options.spawn_blocking)),
      launch_wait_limit_(options.launch_wait_limit) {
  // The default identity holds its own share of the platform, not a pointer to this supervisor.
  if (!endpoints_.is_chatgpt)
    endpoints_.is_chatgpt = [platform = platform_](std::uint32_t pid) { return platform->is_chatgpt_process(pid); };
  if (!spawn_blocking_) spawn_blocking_ = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
}

std::shared_ptr<ChatGptSupervisor> new_chatgpt_supervisor(std::shared_ptr<platform::Platform> platform,
                                                          ChatGptOptions options) {
  return std::make_shared<ChatGptSupervisor>(std::move(platform), std::move(options));
}

bool ChatGptSupervisor::set_notifier(Notifier notifier) {
  std::lock_guard lock(notifier_mutex_);
  if (notifier_) return false;
  notifier_ = std::move(notifier);
  return true;
}

// A notice that arrives before a notifier is set, or too soon after one of its kind, is dropped
// and not queued.
void ChatGptSupervisor::send_notice(NoticeKind kind) {
  Notifier notifier;
  {
    std::lock_guard lock(notifier_mutex_);
    if (!notifier_) return;
    // Copied so that the callback runs with no lock held.
    notifier = *notifier_;
  }
  {
    std::lock_guard lock(notice_times_mutex_);
    const auto last = notice_times_.find(kind);
    // After 59 s a second notice of the same kind is dropped; at 60 s it passes. The new time is
    // stored under the same lock, so two threads cannot both pass.
    if (last != notice_times_.end() && clock_->whole_seconds_since(last->second) < NOTICE_INTERVAL.count()) return;
    notice_times_[kind] = clock_->now();
  }
  log::chatgpt().info("notice: {}", notice::notice_title(kind));
  notifier(kind);
}

bool ChatGptSupervisor::attach_grace_active(bool page_present) {
  std::lock_guard lock(attach_pending_mutex_);
  if (!page_present) {
    attach_pending_since_.reset();
    return false;
  }
  // Only the first sighting starts the clock. Later calls leave it alone, so the grace runs out
  // after 15 s and stays over until the pending time is cleared.
  if (!attach_pending_since_) attach_pending_since_ = clock_->now();
  return clock_->whole_seconds_since(*attach_pending_since_) < ATTACH_GRACE.count();
}

void ChatGptSupervisor::clear_attach_pending() {
  std::lock_guard lock(attach_pending_mutex_);
  attach_pending_since_.reset();
}

void ChatGptSupervisor::mark_attached() {
  clear_attach_pending();
  // The exchange lets just one of several callers send the owed notice.
  if (connected_notice_pending_.exchange(false)) send_notice(NoticeKind::Connected);
}

void ChatGptSupervisor::mark_port_blocked() {
  clear_page_seen();
  // Only the change from free to blocked is logged and announced; repeated calls just clear the
  // page sighting again.
  if (port_blocked_.exchange(true)) return;
  log::chatgpt().warn("port {} is held by another program - keeping ChatGPT closed until it is free",
                      endpoints_.debug_port);
  if (platform_->chatgpt_running()) send_notice(NoticeKind::ClosedPortBusy);
}

void ChatGptSupervisor::clear_page_seen() {
  std::lock_guard lock(page_last_seen_mutex_);
  page_last_seen_.reset();
}

void ChatGptSupervisor::mark_page_seen() {
  std::lock_guard lock(page_last_seen_mutex_);
  page_last_seen_ = clock_->now();
}

std::optional<std::chrono::nanoseconds> ChatGptSupervisor::page_seen_elapsed() const {
  std::lock_guard lock(page_last_seen_mutex_);
  if (!page_last_seen_) return std::nullopt;
  return clock_->now() - *page_last_seen_;
}

void ChatGptSupervisor::close_chatgpt_on_quit() {
  // Set before the wait, so a relaunch whose launch returns late sees it and closes ChatGPT
  // itself.
  quitting_.store(true);
  // A launch under way could start ChatGPT after the look below.
  launches_->stop_new_launches();
  if (!launches_->wait_until_none(*clock_, launch_wait_limit_))
    log::chatgpt().warn("ChatGPT's launch has not returned - closing ChatGPT without waiting for it");
  if (platform_->installer_running()) {
    log::chatgpt().info("ChatGPT installer is running - not closing ChatGPT");
    return;
  }
  if (!platform_->chatgpt_running_now()) return;
  log::chatgpt().info("Quillshade is quitting - closing ChatGPT so it cannot run without Quillshade");
  platform_->close_chatgpt();
}

std::optional<ChatGptSupervisor::BackoffGuard> ChatGptSupervisor::try_lock_backoff() {
  auto guard = relaunch_lock_.try_lock();
  if (!guard) return std::nullopt;
  // The guard points into this supervisor, so it must not outlive it.
  return BackoffGuard(std::move(*guard), &backoff_);
}

// Also records a sighting when the page is there. Without a page it answers true only if the port
// is open and the last sighting is under 5 s old: 4.9 s counts as 4 and is a reload, 5 s is not.
// With no sighting the answer is false.
bool ChatGptSupervisor::chatgpt_reloading() {
  if (chatgpt_page_on_debug_port(endpoints_)) {
    mark_page_seen();
    return false;
  }
  if (!port_open(endpoints_.debug_port)) return false;
  const auto elapsed = page_seen_elapsed();
  return elapsed && std::chrono::duration_cast<std::chrono::seconds>(*elapsed) < RELOAD_WINDOW;
}

ChatGptStatus ChatGptSupervisor::chatgpt_status_probe() {
  ChatGptStatus status;
  status.running = platform_->chatgpt_running();
  // Always asked, so the install cache stays warm even while ChatGPT runs.
  status.installed = platform_->chatgpt_installed() || status.running;
  status.cdp_ready = chatgpt_page_on_debug_port(endpoints_);
  status.port_blocked = port_blocked_.load();
  return status;
}

}  // namespace qs::chatgpt
