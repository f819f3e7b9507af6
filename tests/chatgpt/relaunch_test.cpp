// The relaunch: its guards in order, one relaunch at a time, the notice it
// raises, how each outcome leaves the back-off, and quitting during a launch.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <thread>

#include "rig.hpp"
#include "support/waiting.hpp"

namespace qs::chatgpt {
namespace {

using namespace std::chrono_literals;
using testing::NodeProcess;
using testing::Rig;
using Level = spdlog::level::level_enum;

// Blocks every launch until released; tells when one has begun.
class LaunchGate {
 public:
  // Gives back a launch that reports its start, blocks its own thread until release(), then runs
  // the given launch and passes on its result. The returned function holds a pointer to the gate,
  // so the gate must outlive every call of it.
  std::function<Result<>(std::uint16_t)> wrap(std::function<Result<>(std::uint16_t)> launch) {
    return [this, launch = std::move(launch)](std::uint16_t port) {
      started_.count_down();
      released_.wait();
      return launch(port);
    };
  }
  void wait_started() { started_.wait(); }
  void release() { released_.count_down(); }

 private:
  // Both latches start at 1 and cannot be reset, so one gate serves one launch: counting a latch
  // below zero is undefined. A wait that comes after the count-down returns at once, so it does
  // not matter which thread gets there first.
  std::latch started_{1};
  std::latch released_{1};
};

// --- the guards

struct GuardCase {
  const char* name;
  // The lock guard and the foreign process are handed back through the references, so that they
  // live in the test body and still hold while the relaunch runs. A case that needs neither leaves
  // them empty.
  std::function<void(Rig&, std::optional<ChatGptSupervisor::BackoffGuard>&, std::unique_ptr<NodeProcess>&)> arrange;
  bool force;
  // The records the relaunch logs (level and text): the first guard that
  // holds, and nothing of the later ones.
  std::function<std::vector<std::string>(const Rig&)> logs;

  friend void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }
};

void installer(Rig& rig) { rig.platform->installer = true; }
void not_installed(Rig& rig) { rig.platform->installed = false; }
std::unique_ptr<NodeProcess> foreign_on(const Rig& rig) { return rig.foreign_on_port(); }

// The rows follow the order of the guards, and rows also set up guards from further down.
// "Quitting", for example, also has the installer running and the app missing; each of those would
// log a line if it were reached, so an empty log proves that the relaunch stopped earlier.
const GuardCase kGuards[] = {
    {"Quitting",
     [](Rig& rig, auto&, auto&) {
       rig.supervisor->close_chatgpt_on_quit();
       installer(rig);
       not_installed(rig);
     },
     true, [](const Rig&) { return std::vector<std::string>{}; }},
    {"Reloading",
     [](Rig& rig, auto&, auto&) {
       // A reload needs an open port, no page, and a sighting less than 5 s old. The sighting is
       // marked by hand here because the page is never listed, and its age is 0 s as the manual
       // clock stands still.
       rig.page = [] { return false; };
       rig.chatgpt_with_port();
       rig.supervisor->mark_page_seen();
       installer(rig);
     },
     true, [](const Rig&) { return std::vector<std::string>{testing::debug("ChatGPT is reloading its page - not restarting it")}; }},
    {"EngineAttached",
     [](Rig& rig, auto&, auto&) {
       rig.chatgpt_with_port();
       installer(rig);
     },
     true, [](const Rig&) { return std::vector<std::string>{}; }},
    {"PageUpEngineNotReady",
     [](Rig& rig, auto&, auto&) {
       rig.chatgpt_with_port();
       rig.engine_ready = false;
       rig.engine_attached = false;
       installer(rig);
     },
     true, [](const Rig&) { return std::vector<std::string>{}; }},
    {"AnotherRelaunchHoldsTheLock",
     [](Rig& rig, auto& held, auto&) {
       rig.chatgpt_without_port();
       // The lock is taken without a page on the port, so the guards before it let the relaunch
       // through. The relaunch must give up on the held lock and not wait for it: the test's own
       // thread holds it and would never get to release it.
       held = rig.supervisor->try_lock_backoff();
       installer(rig);
     },
     true,
     [](const Rig&) {
       return std::vector<std::string>{testing::debug("ChatGPT relaunch already in progress - skipping duplicate request")};
     }},
    {"AttachGrace",
     [](Rig& rig, auto&, auto&) {
       rig.chatgpt_with_port();
       // Differs from "EngineAttached" only in this line: the page is up and the engine is ready
       // but not yet attached, which ends the relaunch with a debug record and not silently.
       rig.engine_attached = false;
       installer(rig);
     },
     true,
     [](const Rig&) {
       return std::vector<std::string>{testing::debug("sidecar is attaching to ChatGPT's debug port - not restarting it")};
     }},
    {"InstallerRunning",
     [](Rig& rig, auto&, auto& foreign) {
       rig.chatgpt_without_port();
       // The port conflict is set up as well, but must not be acted on while the installer runs:
       // the test expects no close and no notice for this row.
       foreign = foreign_on(rig);
       installer(rig);
       not_installed(rig);
     },
     true, [](const Rig&) { return std::vector<std::string>{testing::info("ChatGPT installer is running — deferring CDP relaunch")}; }},
    {"PortHeldByAnotherProgram",
     [](Rig& rig, auto&, auto& foreign) {
       rig.chatgpt_without_port();
       foreign = foreign_on(rig);
       // A restart just made means that the next one is not due. The conflict must still be dealt
       // with, so the port is judged before the back-off is asked.
       rig.edit_backoff([&](RestartBackoff& b) { b.mark_restarted(*rig.clock); });
       not_installed(rig);
     },
     false,
     [](const Rig& rig) {
       return std::vector<std::string>{testing::warn(rig.port_held_warning()),
                                       testing::info("notice: ChatGPT was closed to protect your prompts")};
     }},
    {"RestartNotDue",
     [](Rig& rig, auto&, auto&) {
       // The same set-up as the next row plus a fresh restart. Without this line the unforced
       // relaunch would go on and log that ChatGPT exited, so the empty log shows that the
       // back-off is asked first.
       rig.edit_backoff([&](RestartBackoff& b) { b.mark_restarted(*rig.clock); });
       not_installed(rig);
     },
     false, [](const Rig&) { return std::vector<std::string>{}; }},
    {"ExitedBeforeTheRestart",
     [](Rig& rig, auto&, auto&) { not_installed(rig); }, false,
     [](const Rig&) { return std::vector<std::string>{testing::info("ChatGPT exited before the restart - leaving it closed")}; }},
    {"NotInstalled", [](Rig& rig, auto&, auto&) { not_installed(rig); }, true,
     [](const Rig&) { return std::vector<std::string>{testing::info("ChatGPT desktop app is not installed — nothing to launch")}; }},
};

class RelaunchGuards : public ::testing::TestWithParam<GuardCase> {};

TEST_P(RelaunchGuards, TheFirstGuardThatHoldsEndsTheRelaunch) {
  const auto& c = GetParam();
  Rig rig;
  // Declared after the rig, so both are destroyed before it: the guard lets go of the supervisor's
  // lock while the supervisor still exists.
  std::optional<ChatGptSupervisor::BackoffGuard> held;
  std::unique_ptr<NodeProcess> foreign;
  c.arrange(rig, held, foreign);
  // Arranging can log too, for example by quitting or marking the page. Only what the relaunch
  // itself logs may be compared, and the comparison is of the whole list, so an extra record fails
  // the case.
  rig.logs.clear();

  rig.supervisor->relaunch_with_debug_port(c.force);

  EXPECT_EQ(rig.logs.lines(), c.logs(rig));
  EXPECT_EQ(rig.launches(), 0);
  // Only the port conflict, found while ChatGPT runs, tells the user anything.
  const bool conflict = std::string_view(c.name) == "PortHeldByAnotherProgram";
  EXPECT_EQ(rig.notices.kinds(), conflict ? std::vector{NoticeKind::ClosedPortBusy} : std::vector<NoticeKind>{});
  EXPECT_EQ(rig.platform->count("close_chatgpt_for_port"), conflict ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Order, RelaunchGuards, ::testing::ValuesIn(kGuards),
                         [](const auto& info) { return info.param.name; });

TEST(RelaunchGuardEffects, AnAttachedEngineIsRecordedAndOwedNoticeShown) {
  Rig rig;
  rig.chatgpt_without_port();
  // The port is closed and ChatGPT runs, so this is a real restart. Its launch brings up page and
  // engine, and the owed notice is shown within the same call, which leaves nothing pending.
  rig.supervisor->relaunch_with_debug_port(false);  // restart: notice 1 owes notice 4 ...
  ASSERT_EQ(rig.launches(), 1);
  EXPECT_EQ(rig.notices.kinds(), (std::vector{NoticeKind::Restarting, NoticeKind::Connected}));
  EXPECT_FALSE(rig.supervisor->connected_notice_pending());
  rig.supervisor->relaunch_with_debug_port(true);  // ... and an attached engine owes nothing more
  EXPECT_EQ(rig.launches(), 1);
  EXPECT_EQ(rig.notices.kinds().size(), 2u);
}

TEST(RelaunchGuardEffects, PageUpWithEngineNotReadyUnderTheLockResetsTheBackoff) {
  Rig rig;
  rig.chatgpt_with_port();
  rig.engine_attached = false;
  // Puts the attempt count above zero first; otherwise the check for 0 at the end would hold even
  // if nothing were reset.
  rig.edit_backoff([&](RestartBackoff& b) { b.backoff_after_no_debug_port(*rig.clock); });
  // The engine turns unready between the guard before the lock and the one under it.
  std::atomic<int> health_asks{0};
  // The first request gets "ready", which carries the relaunch past the guard before the lock.
  // Every later one gets "not ready", so the same question asked again under the lock has the
  // other answer and ends the relaunch there.
  rig.engine.on("/health", [&] { return std::string(++health_asks == 1 ? R"({"ready":true})" : R"({"ready":false})"); });
  rig.supervisor->relaunch_with_debug_port(true);
  EXPECT_EQ(rig.backoff().attempt, 0u);
  EXPECT_EQ(rig.launches(), 0);
}

TEST(RelaunchGuardEffects, ForeignPortWhileChatGptRunsClosesItAndForgetsTheRestart) {
  Rig rig;
  rig.chatgpt_without_port();
  const auto foreign = foreign_on(rig);
  // Leaves a back-off with one counted attempt, a next try and a restart time. Closing ChatGPT
  // over the conflict must clear both times but keep the count at 1, so a later failure does not
  // start again from the shortest delay.
  rig.edit_backoff([&](RestartBackoff& b) {
    b.backoff_after_attach_wait(*rig.clock);
    b.mark_restarted(*rig.clock);
  });
  rig.supervisor->relaunch_with_debug_port(false);
  EXPECT_TRUE(rig.supervisor->port_blocked());
  EXPECT_EQ(rig.platform->count("close_chatgpt_for_port"), 1);
  EXPECT_EQ(rig.notices.kinds(), std::vector{NoticeKind::ClosedPortBusy});
  const auto backoff = rig.backoff();
  EXPECT_FALSE(backoff.last_restart);
  EXPECT_FALSE(backoff.next_try);
  EXPECT_EQ(backoff.attempt, 1u);
}

TEST(RelaunchGuardEffects, ForeignPortWithChatGptClosedOnlyMarksItWithForce) {
  Rig rig;
  const auto foreign = foreign_on(rig);
  // With ChatGPT closed there is nothing to close and nobody to warn: the conflict is only
  // remembered in port_blocked(), and the launch is held back even though it was forced.
  rig.supervisor->relaunch_with_debug_port(true);
  EXPECT_TRUE(rig.supervisor->port_blocked());
  EXPECT_EQ(rig.platform->count("close_chatgpt_for_port"), 0);
  EXPECT_TRUE(rig.notices.kinds().empty());
  EXPECT_EQ(rig.launches(), 0);
}

TEST(RelaunchGuardEffects, RunningDespiteTheInstallCacheInvalidatesItAndRestarts) {
  Rig rig;
  rig.chatgpt_without_port();
  // The cache says "not installed" while the process is there. The running process wins: the cache
  // is dropped once and the restart goes on, where a closed ChatGPT would have ended with "not
  // installed".
  rig.platform->installed = false;
  rig.supervisor->relaunch_with_debug_port(false);
  EXPECT_TRUE(rig.logs.has(Level::info, "ChatGPT is running but install cache missed it — invalidating"));
  EXPECT_EQ(rig.platform->count("invalidate_install_cache"), 1);
  EXPECT_EQ(rig.launches(), 1);
}

// --- one relaunch at a time

TEST(RelaunchLock, TwoCallsAtOnceLaunchOnce) {
  Rig rig;
  LaunchGate gate;
  rig.platform->launch = gate.wrap(rig.platform->launch);
  std::latch go(2);
  auto call = [&] {
    // Lets both threads go only when both have arrived, so that they compete for the lock and do
    // not run one after the other.
    go.arrive_and_wait();
    rig.supervisor->relaunch_with_debug_port(true);
  };
  std::thread first(call);
  std::thread second(call);
  gate.wait_started();
  // Whichever came second to the lock has ended by now or soon will.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The gate must stay shut until the loser has logged its skip. Released earlier, the winner
  // could finish and free the lock, and the late caller would find the engine attached and end
  // without that record. The deadline turns a missing record into a failed check below instead of
  // a hang.
  while (rig.logs.count("ChatGPT relaunch already in progress - skipping duplicate request") == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  gate.release();
  first.join();
  second.join();
  EXPECT_EQ(rig.logs.count("ChatGPT relaunch already in progress - skipping duplicate request"), 1u);
  EXPECT_EQ(rig.launches(), 1);
  EXPECT_EQ(rig.notices.kinds(), std::vector{NoticeKind::Opening});
}

// --- the notice of a restart

struct NoticeCase {
  const char* name;
  bool running;
  bool blocked;
  // Rows where ChatGPT is not running use force, because an unforced relaunch takes a closed
  // ChatGPT as one the user has quit and leaves it closed.
  bool force;
  // Restarting and Reopening are followed by Connected once the engine attaches; a plain Opening
  // owes no second notice. The list is compared in order.
  std::vector<NoticeKind> notices;

  friend void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }
};

class RelaunchNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(RelaunchNotice, FollowsWhatChatGptAndThePortWere) {
  const auto& c = GetParam();
  Rig rig;
  if (c.blocked) rig.supervisor->mark_port_blocked();  // ChatGPT not running: no notice 2
  if (c.running) rig.chatgpt_without_port();
  rig.supervisor->relaunch_with_debug_port(c.force);
  EXPECT_TRUE(rig.logs.has(Level::info, rig.forcing_log()));
  EXPECT_EQ(rig.launches(), 1);
  EXPECT_FALSE(rig.supervisor->port_blocked());
  EXPECT_EQ(rig.notices.kinds(), c.notices);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelaunchNotice,
    ::testing::Values(NoticeCase{"OpeningWhenNotRunning", false, false, true, {NoticeKind::Opening}},
                      NoticeCase{"RestartingWhenRunning", true, false, false,
                                 {NoticeKind::Restarting, NoticeKind::Connected}},
                      NoticeCase{"ReopeningAfterTheConflict", false, true, true,
                                 {NoticeKind::Reopening, NoticeKind::Connected}},
                      NoticeCase{"ReopeningWinsOverRestarting", true, true, false,
                                 {NoticeKind::Reopening, NoticeKind::Connected}}),
    [](const auto& info) { return info.param.name; });

// --- outcomes and the back-off

TEST(RelaunchOutcome, EngineAttachedResetsTheBackoff) {
  Rig rig;
  rig.edit_backoff([&](RestartBackoff& b) {
    b.backoff_after_no_debug_port(*rig.clock);
    // The first back-off lasts 30 s, so 31 s later the next try is due and the relaunch is an
    // ordinary one. Success must then clear the count of 1 and the old next try.
    rig.clock->advance(31s);
  });
  rig.supervisor->relaunch_with_debug_port(true);
  const auto backoff = rig.backoff();
  EXPECT_EQ(backoff.attempt, 0u);
  EXPECT_FALSE(backoff.last_restart);
  EXPECT_FALSE(backoff.next_try);
}

TEST(RelaunchOutcome, LaunchErrorBacksOff30s) {
  Rig rig;
  rig.platform->launch = [](std::uint16_t) -> Result<> { return fail("ChatGPT.exe not found under WindowsApps"); };
  rig.supervisor->relaunch_with_debug_port(true);
  EXPECT_TRUE(rig.logs.has(Level::warn, "relaunch ChatGPT failed: ChatGPT.exe not found under WindowsApps"));
  const auto backoff = rig.backoff();
  EXPECT_EQ(backoff.attempt, 1u);
  // The manual clock does not move after the failure, so the distance is exactly 30 s. No restart
  // time is kept, since a launch that failed restarted nothing.
  EXPECT_EQ(*backoff.next_try - rig.clock->now(), 30s);
  EXPECT_FALSE(backoff.last_restart);
}

TEST(RelaunchOutcome, AFailedLaunchJobCountsAsAFailedAttempt) {
  struct JobCase {
    const char* name;
    BlockingSpawner spawner;
    const char* log;
  };
  // The first spawner destroys the job without running it, so the relaunch must notice that no
  // result will ever come. The second runs it on a detached thread, where an escaping exception
  // would end the whole process: the job has to catch it and hand it back as a failure.
  const JobCase cases[] = {
      {"dropped unrun", [](std::function<void()>) {}, "relaunch ChatGPT task failed: the launch job was cancelled"},
      {"threw", [](std::function<void()> job) { std::thread(std::move(job)).detach(); },
       "relaunch ChatGPT task failed: the launch job panicked: launcher broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.spawner);
    rig.platform->launch = [](std::uint16_t) -> Result<> { throw std::runtime_error("launcher broke"); };
    rig.supervisor->relaunch_with_debug_port(true);
    EXPECT_TRUE(rig.logs.has(Level::warn, c.log));
    EXPECT_EQ(rig.backoff().attempt, 1u);
    EXPECT_EQ(*rig.backoff().next_try - rig.clock->now(), 30s);
  }
}

TEST(RelaunchOutcome, NoPageInThirtyTriesBacksOffAfterNoDebugPort) {
  Rig rig;
  rig.platform->launch = [&](std::uint16_t) {
    rig.platform->running = true;  // ChatGPT runs but never opens its port
    return ok();
  };
  const auto start = rig.clock->now();
  rig.supervisor->relaunch_with_debug_port(true);
  EXPECT_EQ(rig.clock->now() - start, 15s) << "30 tries, 500 ms apart";
  EXPECT_TRUE(rig.logs.has(Level::warn, "ChatGPT did not expose the debug port (attempt 1); next try in 30s"));
  const auto backoff = rig.backoff();
  EXPECT_TRUE(backoff.last_restart) << "the launch itself succeeded";
  EXPECT_FALSE(backoff.waiting_for_attach);
}

// Who answers on the port decides, not whether a page is listed: ChatGPT
// itself without a page is waited for and counted in the back-off; another
// program is found out once the first 10 s after the launch are over.
TEST(RelaunchOutcome, APortWithoutAPageIsForeignOnlyWhenAnotherProgramAnswers) {
  for (const bool chatgpt_answers : {true, false}) {
    SCOPED_TRACE(chatgpt_answers ? "ChatGPT answers" : "another program answers");
    Rig rig;
    rig.page = [] { return false; };
    // The port is served by the rig in both rounds; only the answer to "is this process ChatGPT"
    // changes. The same server thus stands once for ChatGPT without a page and once for another
    // program.
    if (!chatgpt_answers) rig.platform->chatgpt_process = [](std::uint32_t) { return false; };
    const auto start = rig.clock->now();
    rig.supervisor->relaunch_with_debug_port(true);
    EXPECT_EQ(rig.logs.has(Level::info, "debug port is not ChatGPT's page; closing ChatGPT"), !chatgpt_answers);
    EXPECT_EQ(rig.platform->count("close_chatgpt_for_port"), chatgpt_answers ? 0 : 1);
    EXPECT_EQ(rig.supervisor->port_blocked(), !chatgpt_answers);
    if (chatgpt_answers) {
      EXPECT_EQ(rig.clock->now() - start, 15s) << "all 30 tries";
      EXPECT_TRUE(rig.logs.has(Level::warn, "ChatGPT did not expose the debug port (attempt 1); next try in 30s"));
      EXPECT_EQ(rig.backoff().attempt, 1u);
    } else {
      // Tries are 500 ms apart, so this is after 20 of the 30 waits. The conflict then clears the
      // restart time and counts no attempt, unlike a ChatGPT that is merely slow.
      EXPECT_EQ(rig.clock->now() - start, 10s) << "the first try 10 s after the launch";
      EXPECT_FALSE(rig.backoff().last_restart);
      EXPECT_EQ(rig.backoff().attempt, 0u);
    }
  }
}

TEST(RelaunchOutcome, APageThatComesWithin10sIsNotJudgedForeign) {
  Rig rig;
  Clock::Monotonic::time_point launched{};
  // The capture copies the rig's own launch before the assignment replaces it. Calling
  // rig.platform->launch from inside would call this function again without end.
  rig.platform->launch = [&, launch = rig.platform->launch](std::uint16_t port) {
    launched = rig.clock->now();
    return launch(port);
  };
  rig.page = [&] { return rig.clock->now() - launched >= 9s; };
  rig.supervisor->relaunch_with_debug_port(true);
  EXPECT_FALSE(rig.supervisor->port_blocked());
  EXPECT_EQ(rig.backoff().attempt, 0u) << "the engine attached";
  EXPECT_EQ(rig.platform->count("close_chatgpt_for_port"), 0);
}

TEST(RelaunchOutcome, PageWithoutAttachmentBacksOffAfterTheAttachWait) {
  Rig rig;
  rig.engine_attached = false;
  rig.supervisor->relaunch_with_debug_port(true);
  EXPECT_TRUE(rig.logs.has(Level::info,
                           "ChatGPT is up with the debug port; waiting for Quillshade to attach (attempt 1, no restart for 45s)"));
  // A page without an attached engine is told apart from no page at all by waiting_for_attach, and
  // it holds off the next restart for 45 s, not 30 s. The launch worked, so its time is kept.
  const auto backoff = rig.backoff();
  EXPECT_TRUE(backoff.waiting_for_attach);
  EXPECT_TRUE(backoff.last_restart);
  EXPECT_EQ(backoff.attempt, 1u);
}

// --- quitting while a launch is under way

bool still_waiting(std::future<void>& call) { return call.wait_for(200ms) == std::future_status::timeout; }

// The last call of this name comes after the launch.
bool closed_after_the_launch(const Rig& rig, const std::string& close) {
  const auto calls = rig.platform->calls();
  const auto launch = std::find(calls.begin(), calls.end(), "launch_chatgpt:" + std::to_string(rig.debug_port()));
  const auto last_close = std::find(calls.rbegin(), calls.rend(), close);
  // base() of a reverse iterator points one past its element, hence the minus 1. For close,
  // launch, close the launch is at 1 and the last close at 3 - 1 = 2, so the answer is true; for
  // close, launch it is 1 against 0, so false. The rend() test must come first, as base() - 1
  // would otherwise step before the list.
  return launch != calls.end() && last_close != calls.rend() && launch < last_close.base() - 1;
}

TEST(RelaunchQuit, QuittingWaitsForTheLaunchThenClosesWhatItStartedWhateverTheOutcome) {
  for (const bool launch_fails : {false, true}) {
    SCOPED_TRACE(launch_fails ? "launch failed" : "launch succeeded");
    Rig rig;
    LaunchGate gate;
    // ChatGPT starts to run only after the release, and does so even when the launch then reports
    // failure. Quitting must therefore close it in both rounds.
    rig.platform->launch = gate.wrap([&](std::uint16_t) -> Result<> {
      rig.platform->running = true;
      rig.chatgpt.start();
      if (launch_fails) return fail("ChatGPT.exe did not stay running");
      return ok();
    });
    auto relaunch = std::async(std::launch::async, [&] { rig.supervisor->relaunch_with_debug_port(true); });
    gate.wait_started();
    auto quit = std::async(std::launch::async, [&] { rig.supervisor->close_chatgpt_on_quit(); });
    EXPECT_TRUE(still_waiting(quit)) << "ChatGPT is not running yet: closing now would miss it";

    gate.release();
    quit.get();
    relaunch.get();

    EXPECT_FALSE(rig.platform->running);
    EXPECT_TRUE(closed_after_the_launch(rig, "close_chatgpt"));
    const auto backoff = rig.backoff();
    // A launch cut short by quitting is not held against ChatGPT: no attempt is counted, no
    // restart time kept, and even a failed launch is not logged as a failure.
    EXPECT_EQ(backoff.attempt, 0u);
    EXPECT_FALSE(backoff.last_restart);
    EXPECT_FALSE(rig.logs.has(Level::warn, "relaunch ChatGPT failed: ChatGPT.exe did not stay running"));
  }
}

TEST(RelaunchQuit, ALaunchDueAfterQuittingBeganStartsNothing) {
  std::promise<std::function<void()>> handed_over;
  // This spawner keeps the job instead of running it, so the test decides when it runs. The
  // promise takes one value only, and it is declared before the rig because the spawner refers to
  // it.
  Rig rig([&](std::function<void()> job) { handed_over.set_value(std::move(job)); });
  auto relaunch = std::async(std::launch::async, [&] { rig.supervisor->relaunch_with_debug_port(true); });
  auto job = handed_over.get_future().get();  // the launch is queued on the blocking pool, not yet run

  rig.supervisor->close_chatgpt_on_quit();  // nothing under way: returns at once
  // The job must run, and find out for itself that quitting has begun, before relaunch.get(): the
  // relaunch waits for the job's result.
  std::thread(std::move(job)).join();
  relaunch.get();

  EXPECT_EQ(rig.launches(), 0);
  EXPECT_FALSE(rig.platform->running);
  EXPECT_EQ(rig.backoff().attempt, 0u);
}

// The manual clock, telling how often it was read.
class CountingClock final : public Clock {
 public:
  explicit CountingClock(std::shared_ptr<ManualClock> inner) : inner_(std::move(inner)) {}
  Monotonic::time_point now() const override {
    // Counts only monotonic reads, which are what a timed wait starts from; wall_now() and
    // sleep_for() pass through uncounted. The counter is atomic because the test polls it while
    // other threads read the clock.
    ++reads_;
    return inner_->now();
  }
  Wall::time_point wall_now() const override { return inner_->wall_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { inner_->sleep_for(duration); }
  int reads() const { return reads_; }

 private:
  std::shared_ptr<ManualClock> inner_;
  mutable std::atomic<int> reads_{0};
};

TEST(RelaunchQuit, QuittingWaitsForAHungLaunchNoMoreThan30Seconds) {
  auto manual = std::make_shared<ManualClock>();
  auto counting = std::make_shared<CountingClock>(manual);
  Rig rig({}, counting);
  // The supervisor reads time through the counting clock, while the test moves the manual clock
  // inside it, so both see the same time.
  rig.clock = manual;
  LaunchGate gate;
  rig.platform->launch = gate.wrap(rig.platform->launch);
  auto relaunch = std::async(std::launch::async, [&] { rig.supervisor->relaunch_with_debug_port(true); });
  gate.wait_started();
  // The relaunch reads the clock no more while its launch hangs: the next read starts the quit's wait.
  const int reads_before = counting->reads();
  auto quit = std::async(std::launch::async, [&] { rig.supervisor->close_chatgpt_on_quit(); });
  // The time may move only after the quit has read its starting point. Advanced earlier, the 30 s
  // would lie before the wait began and the quit would still be waiting after 31 s.
  ASSERT_TRUE(test::eventually([&] { return counting->reads() > reads_before; }, 20s));

  rig.clock->advance(30s);
  // At exactly 30 s the quit still waits; one second more ends it. still_waiting() watches for 200
  // ms of real time, which does not move the manual clock.
  EXPECT_TRUE(still_waiting(quit));
  rig.clock->advance(1s);
  EXPECT_EQ(quit.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(rig.logs.has(Level::warn, "ChatGPT's launch has not returned - closing ChatGPT without waiting for it"));

  // The launch that comes back late is closed by the relaunch itself.
  gate.release();
  relaunch.get();
  EXPECT_FALSE(rig.platform->running);
  EXPECT_TRUE(closed_after_the_launch(rig, "close_chatgpt"));
}

}  // namespace
}  // namespace qs::chatgpt
