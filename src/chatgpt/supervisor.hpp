#pragma once
// The one shared object that remembers what the program knows about the
// ChatGPT desktop app between two looks at it: the platform handle, the
// relaunch lock over the restart back-off, the notice throttle and notifier,
// two sightings and four flags. Probes that need this state, the relaunch and
// the status probe are operations of it too.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "chatgpt/chatgpt_status.hpp"
#include "chatgpt/launches_in_flight.hpp"
#include "chatgpt/probes.hpp"
#include "chatgpt/restart_backoff.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "framework/runtime.hpp"
#include "notice/notice_kind.hpp"

namespace qs::platform { class Platform; }

namespace qs::chatgpt {

using notice::NoticeKind;

// Shows a notice; returns at once and may be called from any thread.
using Notifier = std::function<void(NoticeKind kind)>;
// Runs a job on the blocking pool.
using BlockingSpawner = std::function<void(std::function<void()> job)>;

// At most one notice of a kind per this long.
inline constexpr auto NOTICE_INTERVAL = std::chrono::seconds(60);
// How long the engine may take to attach once ChatGPT's page is up.
inline constexpr auto ATTACH_GRACE = std::chrono::seconds(15);
// A page gone for less than this, with the port still open, is a reload.
inline constexpr auto RELOAD_WINDOW = std::chrono::seconds(5);
// How long quitting waits for a launch under way: a launch ends the old
// ChatGPT (about 5 s) and watches each start (about 5 s each).
inline constexpr auto LAUNCH_WAIT_LIMIT = std::chrono::seconds(30);

struct ChatGptOptions {
  std::shared_ptr<Clock> clock = system_clock();
  // Without an identity of their own, the probes ask the platform who is ChatGPT.
  Endpoints endpoints;
  // Where launches run; without one each launch gets a thread of its own.
  BlockingSpawner spawn_blocking;
  std::chrono::nanoseconds launch_wait_limit = LAUNCH_WAIT_LIMIT;
};

class ChatGptSupervisor {
 public:
  // The relaunch lock held over the back-off; released when this goes away.
  class BackoffGuard {
   public:
    RestartBackoff* operator->() const { return backoff_; }
    RestartBackoff& operator*() const { return *backoff_; }

   private:
    friend class ChatGptSupervisor;
    BackoffGuard(fw::TryMutex::Guard guard, RestartBackoff* backoff) : guard_(std::move(guard)), backoff_(backoff) {}
    fw::TryMutex::Guard guard_;
    RestartBackoff* backoff_;
  };

  ChatGptSupervisor(std::shared_ptr<platform::Platform> platform, ChatGptOptions options);
  ChatGptSupervisor(const ChatGptSupervisor&) = delete;
  ChatGptSupervisor& operator=(const ChatGptSupervisor&) = delete;

  // --- notices
  // Fills the notifier slot once; later fills are ignored (answers false).
  bool set_notifier(Notifier notifier);
  // Throttled per kind (one per 60 s); nothing happens before a notifier is set.
  void send_notice(NoticeKind kind);

  // --- small operations
  bool attach_grace_active(bool page_present);
  void clear_attach_pending();
  void mark_attached();
  void mark_port_blocked();
  void clear_page_seen();
  void mark_page_seen();
  std::optional<std::chrono::nanoseconds> page_seen_elapsed() const;
  // Marks the program as quitting and ends ChatGPT unless an installer runs.
  // A launch under way is waited for first (bounded), and none starts after
  // this. Blocks while ChatGPT closes; safe to repeat.
  void close_chatgpt_on_quit();
  // A quit that must not wait any longer: a wait for a launch ends now.
  void stop_waiting_for_launches() { launches_->stop_waiting(); }

  // --- the relaunch lock: only ever tried, never waited for
  std::optional<BackoffGuard> try_lock_backoff();

  // --- probes that use the supervisor's state
  bool chatgpt_reloading();
  ChatGptStatus chatgpt_status_probe();

  // --- the relaunch (runs on the caller's task; blocks until it ends)
  // `announce`, when given, runs just before ChatGPT is started, and only
  // when it is: the caller's record of why it starts.
  void relaunch_with_debug_port(bool force, const std::function<void()>& announce = {});

  // --- flags
  bool quitting() const { return quitting_.load(); }
  bool port_blocked() const { return port_blocked_.load(); }
  bool connected_notice_pending() const { return connected_notice_pending_.load(); }
  bool installed_seen() const { return installed_seen_.load(); }
  // Sets installed_seen; answers whether it was set before.
  bool note_installed() { return installed_seen_.exchange(true); }
  void forget_connected_notice() { connected_notice_pending_.store(false); }

  platform::Platform& platform() const { return *platform_; }
  Clock& clock() const { return *clock_; }
  const Endpoints& endpoints() const { return endpoints_; }

 private:
  // Runs the launch on the blocking pool and waits for it; the outer error
  // says the job itself failed (threw, or was dropped unrun).
  std::expected<Result<>, std::string> launch_on_blocking_pool();
  void wait_for_page_then_engine(RestartBackoff& backoff);

  std::shared_ptr<platform::Platform> platform_;
  fw::TryMutex relaunch_lock_;
  RestartBackoff backoff_;

  mutable std::mutex notifier_mutex_;
  std::optional<Notifier> notifier_;

  std::mutex notice_times_mutex_;
  std::map<NoticeKind, Clock::Monotonic::time_point> notice_times_;

  std::mutex attach_pending_mutex_;
  std::optional<Clock::Monotonic::time_point> attach_pending_since_;

  mutable std::mutex page_last_seen_mutex_;
  std::optional<Clock::Monotonic::time_point> page_last_seen_;

  std::atomic<bool> installed_seen_;
  std::atomic<bool> port_blocked_{false};
  std::atomic<bool> connected_notice_pending_{false};
  std::atomic<bool> quitting_{false};

  std::shared_ptr<Clock> clock_;
  Endpoints endpoints_;
  BlockingSpawner spawn_blocking_;
  // Shared with each launch job, which may outlive a relaunch that gave up on it.
  std::shared_ptr<LaunchesInFlight> launches_ = std::make_shared<LaunchesInFlight>();
  std::chrono::nanoseconds launch_wait_limit_;
};

// Asks the platform once whether ChatGPT is installed (filling its install
// cache) and builds the supervisor around the answer.
std::shared_ptr<ChatGptSupervisor> new_chatgpt_supervisor(std::shared_ptr<platform::Platform> platform,
                                                          ChatGptOptions options = {});

// The job handed to the blocking pool: launch ChatGPT with the debugging port.
Result<> launch_chatgpt_blocking(std::shared_ptr<platform::Platform> platform, std::uint16_t debug_port);

}  // namespace qs::chatgpt
