// The supervisor's small operations: notices and their throttle, the restart
// back-off, the attach grace, the port-conflict mark and the close on quit.
#include <gtest/gtest.h>

#include <limits>

#include "chatgpt/supervisor.hpp"
#include "recorders.hpp"
#include "scripted_platform.hpp"

namespace qs::chatgpt {
namespace {

using namespace std::chrono_literals;
using testing::ChatGptLog;
using testing::NoticeRecorder;
using testing::ScriptedPlatform;

// Fixture for one supervisor over scripted answers. Time is a ManualClock that the tests move with
// advance, so waits of minutes cost no real time and boundaries can be hit to the millisecond.
class SupervisorState : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedPlatform> platform = std::make_shared<ScriptedPlatform>();
  ChatGptLog logs;
  NoticeRecorder notices;
  // Declared last because its initializer reads platform and clock, and members are initialised in
  // declaration order. Only the clock is set in the options, so the port keeps its default, the
  // 9222 that the conflict tests expect in the log.
  std::shared_ptr<ChatGptSupervisor> supervisor = new_chatgpt_supervisor(platform, {.clock = clock});

  void install_notifier() { ASSERT_TRUE(supervisor->set_notifier(notices.notifier())); }
};

// --- notices

struct ThrottleCase {
  const char* name;
  // Each notice with the time since the one before it.
  std::vector<std::pair<std::chrono::milliseconds, NoticeKind>> sent;
  // The kinds expected to reach the notifier, in order; whatever is in sent but missing here must
  // have been dropped.
  std::vector<NoticeKind> shown;

  // GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
  // raw bytes of the struct.
  friend void PrintTo(const ThrottleCase& c, std::ostream* out) { *out << c.name; }
};

class NoticeThrottle : public SupervisorState, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(NoticeThrottle, ShowsAtMostOneNoticeOfAKindPerMinute) {
  const auto& c = GetParam();
  install_notifier();
  for (const auto& [gap, kind] : c.sent) {
    clock->advance(gap);
    supervisor->send_notice(kind);
  }
  EXPECT_EQ(notices.kinds(), c.shown);
  std::size_t logged = 0;
  for (const auto& text : logs.texts()) logged += text.starts_with("notice: ");
  EXPECT_EQ(logged, c.shown.size()) << "a dropped notice is not logged either";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeThrottle,
    ::testing::Values(
        ThrottleCase{"SameKind59_9sApartIsDropped", {{0ms, NoticeKind::Opening}, {59900ms, NoticeKind::Opening}},
                     {NoticeKind::Opening}},
        ThrottleCase{"SameKind60sApartIsShown", {{0ms, NoticeKind::Opening}, {60s, NoticeKind::Opening}},
                     {NoticeKind::Opening, NoticeKind::Opening}},
        // At 0 s, 59.9 s and 60 s: the minute counts from the last notice
        // shown, not from the one dropped in between.
        ThrottleCase{"MinuteCountsFromTheLastShown",
                     {{0ms, NoticeKind::Opening}, {59900ms, NoticeKind::Opening}, {100ms, NoticeKind::Opening}},
                     {NoticeKind::Opening, NoticeKind::Opening}},
        ThrottleCase{"OtherKindsDoNotThrottle", {{0ms, NoticeKind::Opening}, {0ms, NoticeKind::Reopening}},
                     {NoticeKind::Opening, NoticeKind::Reopening}},
        ThrottleCase{"StillRunningUsesTheSameThrottle",
                     {{0ms, NoticeKind::StillRunning}, {1s, NoticeKind::StillRunning}}, {NoticeKind::StillRunning}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SupervisorState, NoticesBeforeTheNotifierLeaveNoTrace) {
  supervisor->send_notice(NoticeKind::Restarting);
  EXPECT_TRUE(logs.texts().empty());
  install_notifier();
  // Nothing was recorded, so the first notice after installation shows at once.
  supervisor->send_notice(NoticeKind::Restarting);
  // The clock has not moved between the two sends: had the first been counted by the throttle,
  // this one of the same kind would fall inside its minute and be dropped.
  EXPECT_EQ(notices.kinds(), std::vector{NoticeKind::Restarting});
  EXPECT_TRUE(logs.has(spdlog::level::info, "notice: Restarting ChatGPT to protect your prompts"));
}

TEST_F(SupervisorState, TheNotifierIsSetOnce) {
  install_notifier();
  NoticeRecorder later;
  EXPECT_FALSE(supervisor->set_notifier(later.notifier()));
  supervisor->send_notice(NoticeKind::Connected);
  EXPECT_EQ(notices.kinds(), std::vector{NoticeKind::Connected});
  EXPECT_TRUE(later.kinds().empty());
}

// --- back-off

TEST_F(SupervisorState, FailedAttemptsBackOffDoublingUpTo300sAndResetStartsOver) {
  auto held = supervisor->try_lock_backoff();
  ASSERT_TRUE(held);
  // Two dereferences: the first opens the optional, the second goes through the guard to the
  // back-off it protects. The guard lives for the whole test, so the reference stays valid.
  RestartBackoff& backoff = **held;
  // The delay is 30 s, doubled for each earlier failure and capped: the fifth would be 480 s and
  // becomes 300 s.
  const std::chrono::seconds expected[] = {30s, 60s, 120s, 240s, 300s, 300s, 300s};
  for (std::uint32_t i = 0; i < std::size(expected); ++i) {
    backoff.backoff_after_no_debug_port(*clock);
    EXPECT_EQ(backoff.attempt, i + 1);
    ASSERT_TRUE(backoff.next_try);
    EXPECT_EQ(*backoff.next_try - clock->now(), expected[i]) << "attempt " << i + 1;
    EXPECT_TRUE(logs.has(spdlog::level::warn, fmt::format("ChatGPT did not expose the debug port (attempt {}); next try in {}s",
                                                          i + 1, expected[i].count())));
  }
  EXPECT_FALSE(backoff.waiting_for_attach);
  backoff.reset_backoff();
  EXPECT_TRUE(backoff.restart_due(*clock));
  backoff.backoff_after_no_debug_port(*clock);
  // 30 s again, and not 300 s, shows that the reset cleared the attempt count as well as the next
  // try.
  EXPECT_EQ(*backoff.next_try - clock->now(), 30s);
}

TEST_F(SupervisorState, AttachWaitNamesAtLeastTheSettleTime) {
  auto held = supervisor->try_lock_backoff();
  RestartBackoff& backoff = **held;
  backoff.backoff_after_attach_wait(*clock);
  EXPECT_TRUE(backoff.waiting_for_attach);
  // The next try lies 30 s ahead, yet the log below promises 45 s: the message names the longer of
  // the delay and the 45 s settle time of a launch. At the second attempt the delay of 60 s is the
  // longer one.
  EXPECT_EQ(*backoff.next_try - clock->now(), 30s);
  EXPECT_TRUE(logs.has(spdlog::level::info,
                       "ChatGPT is up with the debug port; waiting for Quillshade to attach (attempt 1, no restart for 45s)"));
  backoff.backoff_after_attach_wait(*clock);
  EXPECT_TRUE(logs.has(spdlog::level::info,
                       "ChatGPT is up with the debug port; waiting for Quillshade to attach (attempt 2, no restart for 60s)"));
}

TEST_F(SupervisorState, AttemptCountStopsAtItsLimit) {
  auto held = supervisor->try_lock_backoff();
  RestartBackoff& backoff = **held;
  // One more increment would wrap the 32-bit count to 0 and bring back the shortest delay, so the
  // count must stay at its maximum while the delay stays at the 300 s cap.
  backoff.attempt = std::numeric_limits<std::uint32_t>::max();
  backoff.backoff_after_no_debug_port(*clock);
  EXPECT_EQ(backoff.attempt, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(*backoff.next_try - clock->now(), 300s);
}

TEST_F(SupervisorState, RestartDueWaits45sAfterALaunchAndThenForNextTry) {
  auto held = supervisor->try_lock_backoff();
  RestartBackoff& backoff = **held;
  EXPECT_TRUE(backoff.restart_due(*clock));
  backoff.mark_restarted(*clock);
  clock->advance(44900ms);
  EXPECT_FALSE(backoff.restart_due(*clock)) << "44.9 s are 44 whole seconds";
  clock->advance(100ms);
  EXPECT_TRUE(backoff.restart_due(*clock));

  backoff.backoff_after_no_debug_port(*clock);  // next try 30 s ahead
  // The launch is now 74 s old and past its 45 s, so only next_try can hold the restart back here.
  clock->advance(29s);
  EXPECT_FALSE(backoff.restart_due(*clock));
  clock->advance(1s);
  EXPECT_TRUE(backoff.restart_due(*clock));

  backoff.mark_restarted(*clock);
  // next_try has passed, so the new launch mark alone would block for 45 s; forgetting it makes a
  // restart due at once.
  backoff.forget_restart();
  EXPECT_TRUE(backoff.restart_due(*clock));
  EXPECT_EQ(backoff.attempt, 1u) << "forget_restart keeps the attempt count";
}

TEST_F(SupervisorState, TheRelaunchLockIsOnlyTried) {
  auto held = supervisor->try_lock_backoff();
  ASSERT_TRUE(held);
  // While the first guard lives, a second try returns an empty optional instead of waiting, so a
  // caller can skip its turn without blocking.
  EXPECT_FALSE(supervisor->try_lock_backoff());
  held.reset();
  EXPECT_TRUE(supervisor->try_lock_backoff());
}

// --- attach grace and sightings

TEST_F(SupervisorState, AttachGraceLasts15sFromTheFirstSightingAndRestartsAfterAGap) {
  // The first call with the page present starts the 15 s; later calls compare with that start.
  // 14.9 s is still inside, 15 s is already outside.
  EXPECT_TRUE(supervisor->attach_grace_active(true));
  clock->advance(14900ms);
  EXPECT_TRUE(supervisor->attach_grace_active(true));
  clock->advance(100ms);
  EXPECT_FALSE(supervisor->attach_grace_active(true));
  EXPECT_FALSE(supervisor->attach_grace_active(false));
  clock->advance(60s);
  EXPECT_TRUE(supervisor->attach_grace_active(true)) << "a call without the page starts a new grace";
  supervisor->mark_attached();
  // 20 s would exceed a grace still running from the call above, so true can only come from a
  // fresh one.
  clock->advance(20s);
  EXPECT_TRUE(supervisor->attach_grace_active(true)) << "mark_attached clears the grace";
}

TEST_F(SupervisorState, PageSightingsMeasureFromTheLastOne) {
  EXPECT_FALSE(supervisor->page_seen_elapsed());
  supervisor->mark_page_seen();
  clock->advance(3s);
  EXPECT_EQ(supervisor->page_seen_elapsed(), std::chrono::nanoseconds(3s));
  supervisor->clear_page_seen();
  EXPECT_FALSE(supervisor->page_seen_elapsed());
}

// --- port conflict, attachment and quitting

TEST_F(SupervisorState, PortBlockedWarnsAndNotifiesOnceWhileChatGptRuns) {
  install_notifier();
  platform->running = true;
  // A sighting is put on record first so that the check below can show the conflict mark erasing
  // it.
  supervisor->mark_page_seen();
  supervisor->mark_port_blocked();
  supervisor->mark_port_blocked();
  EXPECT_TRUE(supervisor->port_blocked());
  EXPECT_FALSE(supervisor->page_seen_elapsed());
  EXPECT_EQ(logs.count("port 9222 is held by another program - keeping ChatGPT closed until it is free"), 1u);
  EXPECT_EQ(notices.kinds(), std::vector{NoticeKind::ClosedPortBusy});
}

TEST_F(SupervisorState, PortBlockedWithoutChatGptWarnsButNeverNotifies) {
  install_notifier();
  platform->running = false;
  supervisor->mark_port_blocked();
  // ChatGPT starting later does not make up for the notice: the second call finds the port already
  // marked, and the first one has decided whether to notify.
  platform->running = true;
  supervisor->mark_port_blocked();
  EXPECT_TRUE(logs.has(spdlog::level::warn, "port 9222 is held by another program - keeping ChatGPT closed until it is free"));
  EXPECT_TRUE(notices.kinds().empty());
}

TEST_F(SupervisorState, AttachedWithoutAnOwedNoticeStaysQuiet) {
  install_notifier();
  // A new supervisor owes no connected notice, so an attachment has nothing to announce.
  supervisor->mark_attached();
  EXPECT_TRUE(notices.kinds().empty());
}

struct QuitCase {
  const char* name;
  bool installer;
  bool running;
  bool closes;
  const char* log;  // nullptr: nothing logged

  friend void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }
};

class CloseOnQuit : public SupervisorState, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(CloseOnQuit, MarksQuittingAndClosesChatGptUnlessAnInstallerRuns) {
  const auto& c = GetParam();
  // With both installer and running set, the installer wins: ChatGPT stays open, although quitting
  // is still marked.
  platform->installer = c.installer;
  platform->running = c.running;
  supervisor->close_chatgpt_on_quit();
  EXPECT_TRUE(supervisor->quitting());
  EXPECT_EQ(platform->count("close_chatgpt"), c.closes ? 1 : 0);
  if (c.log) {
    EXPECT_TRUE(logs.has(spdlog::level::info, c.log));
  } else {
    EXPECT_TRUE(logs.texts().empty());
  }
  // The quit sequence runs up to three times; later runs find ChatGPT gone.
  supervisor->close_chatgpt_on_quit();
  EXPECT_EQ(platform->count("close_chatgpt"), c.closes ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseOnQuit,
    ::testing::Values(
        QuitCase{"InstallerRunning", true, true, false, "ChatGPT installer is running - not closing ChatGPT"},
        QuitCase{"ChatGptRunning", false, true, true,
                 "Quillshade is quitting - closing ChatGPT so it cannot run without Quillshade"},
        QuitCase{"ChatGptNotRunning", false, false, false, nullptr}),
    [](const auto& info) { return info.param.name; });

// The supervisor asks the platform once, while it is being built, and keeps the answer; the
// watcher needs it to notice a later installation. A new platform in each round lets the call
// count start from 0.
TEST(NewChatGptSupervisor, RemembersWhetherChatGptWasInstalledAtStart) {
  for (const bool installed : {true, false}) {
    auto platform = std::make_shared<ScriptedPlatform>();
    platform->installed = installed;
    const auto supervisor = new_chatgpt_supervisor(platform, {.clock = std::make_shared<ManualClock>()});
    EXPECT_EQ(supervisor->installed_seen(), installed);
    EXPECT_EQ(platform->count("chatgpt_installed"), 1);
    EXPECT_FALSE(supervisor->port_blocked());
    EXPECT_FALSE(supervisor->quitting());
    EXPECT_FALSE(supervisor->connected_notice_pending());
  }
}

}  // namespace
}  // namespace qs::chatgpt
