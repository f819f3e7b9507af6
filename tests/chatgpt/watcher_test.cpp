// The watcher: the decisions of one pass in their order, the status event of
// every pass, the first event after the first relaunch, a ChatGPT the user
// closed, and the port-conflict cycle.
#include "chatgpt/watcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <thread>

#include "rig.hpp"

namespace qs::chatgpt {
namespace {

using namespace std::chrono_literals;
using testing::NodeProcess;
using testing::debug;
using testing::info;
using testing::Rig;
using testing::warn;
using Level = spdlog::level::level_enum;

// Collects the watcher's events. It locks because the watcher task sends from its own thread while
// the test reads. The payload is kept as dumped text, so events can be compared with status_json
// as whole strings.
class EventRecorder {
 public:
  EventSink sink() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(name), payload.dump());
      changed_.notify_all();
    };
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

std::string status_json(bool installed, bool running, bool cdp_ready, bool blocked) {
  return to_json_text({installed, running, cdp_ready, blocked});
}

// --- the decisions of one pass

struct Situation {
  // Destruction runs from the bottom up: held gives its lock back and the foreign process goes
  // before the rig with the supervisor is taken down.
  Rig rig;
  EventRecorder events;
  std::unique_ptr<NodeProcess> foreign;
  std::optional<ChatGptSupervisor::BackoffGuard> held;

  void pass() { chatgpt_watcher_pass(events.sink(), *rig.supervisor); }
};

struct DecisionCase {
  const char* name;
  std::function<void(Situation&)> arrange;
  // A function rather than a list, since the expected texts can contain the port, which is picked
  // anew for each rig.
  std::function<std::vector<std::string>(const Rig&)> logs;  // level and text, in order
  int launches;
  std::function<void(Situation&)> check;  // further effects

  friend void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }
};

void restarted_just_now(Rig& rig) {
  rig.edit_backoff([&](RestartBackoff& b) { b.mark_restarted(*rig.clock); });
}
void backoff_counted(Rig& rig, std::uint32_t attempts) {
  rig.edit_backoff([&](RestartBackoff& b) {
    // The clock does not move between the failures, so the next try ends up at the delay of the
    // last one: 2 failures put it 60 s ahead, 3 put it 120 s ahead.
    for (std::uint32_t i = 0; i < attempts; ++i) b.backoff_after_no_debug_port(*rig.clock);
  });
}
std::vector<std::string> none(const Rig&) { return {}; }
void nothing_more(Situation&) {}

// Some entries differ from a neighbour mainly in a time, such as 9 s against 11 s or 44 s against
// 45 s, to pin a boundary from both sides. The expected log is complete, so an unexpected line
// fails the case.
const DecisionCase kDecisions[] = {
    {"QuittingDecidesNothing",
     [](Situation& s) {
       // ChatGPT is started after the quit: unprotected, it would be restarted if the quit mark
       // did not end the pass first. The single installer question, asked by the quit, shows that
       // the pass stops before asking it again.
       s.rig.supervisor->close_chatgpt_on_quit();
       s.rig.chatgpt_without_port();
     },
     none, 0,
     [](Situation& s) { EXPECT_EQ(s.rig.platform->count("installer_running"), 1) << "only the quit asked"; }},
    {"InstallerRunningDecidesNothing",
     [](Situation& s) {
       s.rig.platform->installer = true;
       s.rig.chatgpt_without_port();
     },
     none, 0, nothing_more},
    {"JustInstalledArmsThePort",
     [](Situation& s) {
       // The supervisor reads the installed state while it is built, so it has to be rebuilt while
       // the answer is false; turning the answer to true afterwards is what the pass sees as a new
       // installation.
       s.rig.platform->installed = false;
       s.rig.rebuild_supervisor();
       s.rig.platform->installed = true;
       s.rig.engine_attached = false;
       // After 10 minutes the 60 s delay is over in any case; "attempt 1" in the expected log, and
       // not attempt 3, shows that the count was reset.
       backoff_counted(s.rig, 2);
       s.rig.clock->advance(10min);
     },
     [](const Rig& rig) {
       return std::vector<std::string>{
           info("ChatGPT desktop app was just installed — arming CDP port"), info(rig.forcing_log()),
           info("notice: Opening ChatGPT"),
           info("ChatGPT is up with the debug port; waiting for Quillshade to attach (attempt 1, no restart for 45s)")};
     },
     1,
     [](Situation& s) {
       s.rig.logs.clear();
       s.pass();
       EXPECT_EQ(s.rig.logs.count("ChatGPT desktop app was just installed — arming CDP port"), 0u) << "once per run";
     }},
    // A launch under 45 s old keeps its back-off: the forced relaunch then
    // ends at the back-off and launches nothing.
    {"JustInstalledUnder45sAfterALaunchKeepsTheBackoff",
     [](Situation& s) {
       s.rig.platform->installed = false;
       s.rig.rebuild_supervisor();
       s.rig.platform->installed = true;
       backoff_counted(s.rig, 2);
       restarted_just_now(s.rig);
       // The launch is 44.9 s old and the next try was set 60 s after the same moment, so both
       // still hold a launch back.
       s.rig.clock->advance(44900ms);
     },
     [](const Rig&) { return std::vector{info("ChatGPT desktop app was just installed — arming CDP port")}; },
     0,
     [](Situation& s) {
       const auto backoff = s.rig.backoff();
       EXPECT_EQ(backoff.attempt, 2u);
       EXPECT_TRUE(backoff.last_restart);
     }},
    {"JustInstalled45sAfterALaunchResetsTheBackoff",
     [](Situation& s) {
       s.rig.platform->installed = false;
       s.rig.rebuild_supervisor();
       s.rig.platform->installed = true;
       backoff_counted(s.rig, 2);  // the next try lies 60 s ahead
       restarted_just_now(s.rig);
       // Now the launch has settled, but the next try still lies 15 s ahead; the launch expected
       // here can happen only because the back-off was reset.
       s.rig.clock->advance(45s);
     },
     [](const Rig& rig) {
       // The engine attaches at once, yet no connected notice follows an opening; the reopening
       // and restarting cases below do expect one.
       return std::vector{info("ChatGPT desktop app was just installed — arming CDP port"), info(rig.forcing_log()),
                          info("notice: Opening ChatGPT")};
     },
     1, [](Situation& s) { EXPECT_EQ(s.rig.backoff().attempt, 0u); }},
    {"NotRunningPortFreeResetsTheBackoff",
     [](Situation& s) { backoff_counted(s.rig, 2); }, none, 0,
     [](Situation& s) { EXPECT_EQ(s.rig.backoff().attempt, 0u); }},
    {"NotRunningPortBlockedEndpointAlive",
     [](Situation& s) {
       s.rig.supervisor->mark_port_blocked();
       s.foreign = s.rig.foreign_on_port();
     },
     none, 0, [](Situation& s) { EXPECT_TRUE(s.rig.supervisor->port_blocked()); }},
    {"NotRunningPortBlockedEndpointGoneReopens",
     [](Situation& s) { s.rig.supervisor->mark_port_blocked(); },
     [](const Rig& rig) {
       return std::vector<std::string>{
           info("port " + std::to_string(rig.debug_port()) + " is free again - starting ChatGPT with it"),
           info(rig.forcing_log()), info("notice: Reopening ChatGPT"), info("notice: Quillshade is connected to ChatGPT")};
     },
     1, [](Situation& s) { EXPECT_FALSE(s.rig.supervisor->port_blocked()); }},
    // The port is taken by a program that is no debugging endpoint: the
    // relaunch finds it foreign and starts nothing, so "free again" is not
    // written either.
    {"PortOpenWithoutDebuggerUrlLaunchesNothingAndSaysNothing",
     [](Situation& s) {
       s.rig.supervisor->mark_port_blocked();
       // The rig's own server plays the stranger: with every process id refused, the answer on the
       // port no longer counts as ChatGPT's, and no separate process is needed.
       s.rig.platform->chatgpt_process = [](std::uint32_t) { return false; };  // another program answers
       s.rig.page = [] { return false; };
       s.rig.chatgpt.on("/json/version", std::string(R"({"Browser":"X"})"));
       s.rig.chatgpt.start();
     },
     none, 0, [](Situation& s) { EXPECT_TRUE(s.rig.supervisor->port_blocked()); }},
    {"RunningAttachedResetsAndRecordsTheSighting",
     [](Situation& s) {
       s.rig.chatgpt_with_port();
       backoff_counted(s.rig, 3);
     },
     none, 0,
     [](Situation& s) {
       EXPECT_EQ(s.rig.backoff().attempt, 0u);
       EXPECT_TRUE(s.rig.supervisor->page_seen_elapsed());
     }},
    {"RunningWhilePageReloads",
     [](Situation& s) {
       s.rig.page = [] { return false; };
       s.rig.chatgpt_with_port();
       // The page is gone but was seen 4 s ago; this recent sighting makes the pass take it for a
       // reload, not for an unprotected ChatGPT to be restarted.
       s.rig.supervisor->mark_page_seen();
       s.rig.clock->advance(4s);
     },
     [](const Rig&) { return std::vector{debug("ChatGPT is reloading its page - leaving the process alone")}; },
     0, nothing_more},
    {"RunningPageUpEngineNotReadyClearsTheGrace",
     [](Situation& s) {
       s.rig.chatgpt_with_port();
       s.rig.engine_ready = false;
       s.rig.engine_attached = false;
       // Starts a grace that is 20 s old, and so past its 15 s, by the time of the pass. The check
       // can get true only if the pass cleared it, which leaves the engine its full grace once it
       // is ready.
       s.rig.supervisor->attach_grace_active(true);
       s.rig.clock->advance(20s);
     },
     none, 0,
     [](Situation& s) {
       EXPECT_TRUE(s.rig.supervisor->attach_grace_active(true)) << "the grace starts again from scratch";
     }},
    {"RunningInTheAttachGrace",
     [](Situation& s) {
       s.rig.chatgpt_with_port();
       s.rig.engine_attached = false;
     },
     [](const Rig&) {
       return std::vector{debug("sidecar is attaching to ChatGPT's debug port - leaving it alone this tick")};
     },
     0, nothing_more},
    {"RunningWithThePortHeldByAnotherProgram",
     [](Situation& s) {
       s.rig.chatgpt_without_port();
       s.foreign = s.rig.foreign_on_port();
       s.rig.edit_backoff([&](RestartBackoff& b) {
         b.backoff_after_attach_wait(*s.rig.clock);
         b.mark_restarted(*s.rig.clock);
       });
       // Long enough after the launch for the port's owner to be tested; the next case, at 9 s, is
       // still too early and only reports settling.
       s.rig.clock->advance(11s);
     },
     [](const Rig& rig) {
       return std::vector{warn(rig.port_held_warning()), info("notice: ChatGPT was closed to protect your prompts")};
     },
     0,
     [](Situation& s) {
       EXPECT_EQ(s.rig.platform->count("close_chatgpt_for_port"), 1);
       // The launch record goes with the closed ChatGPT; left in place, it would keep a restart
       // from being due until 45 s had passed.
       EXPECT_FALSE(s.rig.backoff().last_restart);
     }},
    {"RunningRightAfterALaunchSkipsTheForeignTest",
     [](Situation& s) {
       s.rig.chatgpt_without_port();
       s.foreign = s.rig.foreign_on_port();
       restarted_just_now(s.rig);
       s.rig.clock->advance(9s);
     },
     [](const Rig&) { return std::vector{debug("ChatGPT restart is settling — leaving it alone this tick")}; },
     0, [](Situation& s) { EXPECT_FALSE(s.rig.supervisor->port_blocked()); }},
    // Waiting for the engine, a launch is not fresh however recent: the port's
    // owner is tested.
    {"RunningWaitingForTheEngineRightAfterALaunchTestsTheForeignPort",
     [](Situation& s) {
       s.rig.chatgpt_without_port();
       s.foreign = s.rig.foreign_on_port();
       s.rig.edit_backoff([&](RestartBackoff& b) {
         b.mark_restarted(*s.rig.clock);
         // Called after mark_restarted so that waiting_for_attach is set when the pass runs. This
         // sets the case apart from the one above: 2 s is fresher than 9 s, yet the owner is
         // tested and ChatGPT is closed.
         b.backoff_after_attach_wait(*s.rig.clock);
       });
       s.rig.clock->advance(2s);
     },
     [](const Rig& rig) {
       return std::vector{warn(rig.port_held_warning()), info("notice: ChatGPT was closed to protect your prompts")};
     },
     0,
     [](Situation& s) {
       EXPECT_EQ(s.rig.platform->count("close_chatgpt_for_port"), 1);
       EXPECT_FALSE(s.rig.backoff().last_restart);
     }},
    {"RunningReplacedWhileSettlingIsANewOutage",
     [](Situation& s) {
       s.rig.chatgpt_without_port();
       s.rig.edit_backoff([&](RestartBackoff& b) {
         b.mark_restarted(*s.rig.clock);
         // Set directly rather than through backoff_after_attach_wait, which would also push the
         // next try 30 s ahead. The launch is 20 s old, inside its 45 s, so the relaunch shows
         // that a replaced ChatGPT does not have to wait out the settle time.
         b.waiting_for_attach = true;
       });
       s.rig.clock->advance(20s);
     },
     [](const Rig& rig) {
       return std::vector{info("ChatGPT was replaced while our restart was settling - treating it as a new outage"),
                          info("ChatGPT is running without Quillshade attached — forcing relaunch"),
                          info(rig.forcing_log()), info("notice: Restarting ChatGPT to protect your prompts"),
                          info("notice: Quillshade is connected to ChatGPT")};
     },
     1, nothing_more},
    // The page missing at the first look but back a second later: ChatGPT was
    // not replaced, its restart is still settling.
    {"RunningPageBackAtTheSecondLookIsStillSettling",
     [](Situation& s) {
       s.rig.engine_attached = false;
       s.rig.edit_backoff([&](RestartBackoff& b) {
         b.mark_restarted(*s.rig.clock);
         b.backoff_after_attach_wait(*s.rig.clock);
       });
       s.rig.clock->advance(20s);
       const auto back_at = s.rig.clock->now() + 1s;
       // The page appears by the clock: it is missing when the pass starts and present from one
       // second later. Only a second look after time has passed on that clock can find it; if it
       // stayed away, this would be the replaced ChatGPT of the case above.
       s.rig.page = [clock = s.rig.clock, back_at] { return clock->now() >= back_at; };
       s.rig.chatgpt_with_port();
     },
     [](const Rig&) { return std::vector{debug("ChatGPT restart is settling — leaving it alone this tick")}; },
     0, [](Situation& s) { EXPECT_TRUE(s.rig.backoff().last_restart); }},
    {"RunningWhileAnotherRelaunchHoldsTheLock",
     [](Situation& s) {
       s.rig.chatgpt_without_port();
       // The guard lives until the situation is destroyed, so Rig::backoff would return a default
       // value here and tell nothing about the real state.
       s.held = s.rig.supervisor->try_lock_backoff();
     },
     [](const Rig&) { return std::vector{debug("ChatGPT restart is settling — leaving it alone this tick")}; },
     0, nothing_more},
    {"RunningUnder45sAfterALaunch",
     [](Situation& s) {
       s.rig.chatgpt_without_port();
       restarted_just_now(s.rig);
       s.rig.clock->advance(44s);
     },
     [](const Rig&) { return std::vector{debug("ChatGPT restart is settling — leaving it alone this tick")}; },
     0, nothing_more},
    {"RunningUnprotectedIsRestarted",
     [](Situation& s) {
       s.rig.chatgpt_without_port();
       restarted_just_now(s.rig);
       s.rig.clock->advance(45s);
     },
     [](const Rig& rig) {
       return std::vector{info("ChatGPT is running without Quillshade attached — forcing relaunch"),
                          info(rig.forcing_log()), info("notice: Restarting ChatGPT to protect your prompts"),
                          info("notice: Quillshade is connected to ChatGPT")};
     },
     1, nothing_more},
};

class WatcherDecisions : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(WatcherDecisions, FirstMatchingSituationDecidesThePass) {
  const auto& c = GetParam();
  Situation s;
  c.arrange(s);
  // Lines written while arranging, such as back-off warnings, are not part of the pass.
  s.rig.logs.clear();
  s.pass();
  EXPECT_EQ(s.rig.logs.lines(), c.logs(s.rig));
  EXPECT_EQ(s.rig.launches(), c.launches);
  const auto events = s.events.events();
  ASSERT_EQ(events.size(), 1u) << "one status event per pass";
  EXPECT_EQ(events[0].first, "chatgpt-status");
  // Comes last because a check may run a further pass or clear the log, which would upset the
  // comparisons above.
  c.check(s);
}

INSTANTIATE_TEST_SUITE_P(Table, WatcherDecisions, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return info.param.name; });

TEST(WatcherPass, SendsTheStatusAfterTheDecisionsThenPauses3s) {
  Situation s;
  s.rig.chatgpt_without_port();
  s.rig.platform->installed = false;
  const auto start = s.rig.clock->now();
  s.pass();  // restarts ChatGPT with its port: the status shows the result
  EXPECT_EQ(s.events.events().at(0).second, status_json(true, true, true, false));
  // At least 3 s and not exactly 3 s, since the relaunch may sleep on the same clock before the
  // closing pause.
  EXPECT_GE(s.rig.clock->now() - start, 3s);
}

// --- across passes

TEST(WatcherPasses, AChatGptTheUserClosedStaysClosed) {
  Situation s;
  s.rig.chatgpt_without_port();
  s.rig.engine_attached = false;  // the restart leaves notice 4 owed
  s.pass();
  ASSERT_EQ(s.rig.launches(), 1);
  ASSERT_TRUE(s.rig.supervisor->connected_notice_pending());

  s.rig.platform->close();  // the user quits ChatGPT
  // This goes past both the 45 s settle time and the 30 s delay of the first attach wait, so
  // neither can be what keeps the launch count at 1.
  for (int i = 0; i < 30; ++i) s.pass();  // 90 s of passes
  EXPECT_EQ(s.rig.launches(), 1);
  EXPECT_FALSE(s.rig.supervisor->connected_notice_pending());
  EXPECT_EQ(s.rig.backoff().attempt, 0u);
  EXPECT_EQ(s.events.events().back().second, status_json(true, false, false, false));
}

TEST(WatcherPasses, PortConflictClosesChatGptAndReopensItOnceThePortIsFree) {
  Situation s;
  s.rig.chatgpt_without_port();
  s.foreign = s.rig.foreign_on_port();

  s.pass();  // another program holds the port: ChatGPT is closed
  EXPECT_FALSE(s.rig.platform->running);
  // The foreign endpoint answers but does not count as ready: cdp_ready stays false while blocked
  // is true.
  EXPECT_EQ(s.events.events().back().second, status_json(true, false, false, true));
  s.pass();  // still held: nothing happens
  s.pass();
  EXPECT_EQ(s.rig.launches(), 0);
  EXPECT_EQ(s.rig.logs.count(s.rig.port_held_warning()), 1u);

  s.foreign->stop();
  ASSERT_TRUE(testing::wait_for_port(s.rig.debug_port(), false));
  s.pass();  // free again: reopened with the port, and the engine attaches
  EXPECT_EQ(s.rig.launches(), 1);
  EXPECT_EQ(s.rig.notices.kinds(),
            (std::vector{NoticeKind::ClosedPortBusy, NoticeKind::Reopening, NoticeKind::Connected}));
  EXPECT_EQ(s.events.events().back().second, status_json(true, true, true, false));
}

// A neighbour on the port that takes each connection and resets it, or
// closes it unread, is another program: ChatGPT is closed once and stays
// closed while it holds the port, with no relaunch and no record each pass.
TEST(WatcherPasses, ANeighbourThatDropsEveryConnectionKeepsChatGptClosedWithoutALoop) {
  for (const char* rudeness : {"reset", "close"}) {
    SCOPED_TRACE(rudeness);
    Situation s;
    s.rig.chatgpt_without_port();
    s.foreign = std::make_unique<NodeProcess>("foreign_debug_port.mjs",
                                              std::vector<std::string>{std::to_string(s.rig.debug_port())},
                                              std::vector<std::pair<std::string, std::string>>{{"FOREIGN_RUDE", rudeness}});
    ASSERT_TRUE(testing::wait_for_port(s.rig.debug_port(), true));
    for (int i = 0; i < 10; ++i) {
      s.pass();
      // The longest back-off delay is 300 s, so after each round no delay would hold a launch
      // back; that none comes must be due to the port still being held.
      s.rig.clock->advance(5min);  // past every back-off delay
    }
    EXPECT_EQ(s.rig.platform->count("close_chatgpt_for_port"), 1);
    EXPECT_EQ(s.rig.launches(), 0);
    EXPECT_EQ(s.rig.notices.kinds(), std::vector{NoticeKind::ClosedPortBusy});
    EXPECT_EQ(s.rig.logs.count(s.rig.port_held_warning()), 1u);
    EXPECT_FALSE(s.rig.logs.contains("is free again"));
    EXPECT_EQ(s.events.events().back().second, status_json(true, false, false, true));
  }
}

// A program that imitates ChatGPT's page on the port is still someone else:
// the engine must not be sent to it.
TEST(WatcherPasses, AForeignListenerImitatingChatGptsPageIsTreatedAsForeign) {
  Situation s;
  s.rig.chatgpt_without_port();
  // Serves the target list that the rig uses for a loaded page, so the content cannot tell the two
  // apart. The Node process has another id than the test process, and is_chatgpt_process refuses
  // it.
  s.foreign = s.rig.foreign_on_port(testing::targets_json(true));
  s.pass();
  EXPECT_TRUE(s.rig.supervisor->port_blocked());
  EXPECT_EQ(s.rig.platform->count("close_chatgpt_for_port"), 1);
  EXPECT_EQ(s.rig.notices.kinds(), std::vector{NoticeKind::ClosedPortBusy});
  EXPECT_EQ(s.events.events().back().second, status_json(true, false, false, true));
}

// --- the watcher task itself

// The pause between passes waits for the test's word, so the test sees
// exactly where the watcher is; other sleeps pass at once.
class PassGate final : public Clock {
 public:
  explicit PassGate(std::shared_ptr<ManualClock> time) : time_(std::move(time)) {}
  Monotonic::time_point now() const override { return time_->now(); }
  Wall::time_point wall_now() const override { return time_->wall_now(); }
  // A sleep of the watch interval or longer is taken for the pause between passes. Pause n ends
  // once allowed_ reaches n; allowed_ stays 0 in the test below, so the watcher stops at its first
  // pause and cannot begin a second pass. Shorter sleeps just move the manual clock.
  void sleep_for(std::chrono::nanoseconds duration) override {
    if (duration >= WATCH_INTERVAL) {
      std::unique_lock lock(mutex_);
      ++pauses_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return allowed_ >= pauses_; });
    }
    time_->sleep_for(duration);
  }
  bool wait_for_pause(int count) {
    std::unique_lock lock(mutex_);
    // The limit is real time, so a watcher that does not reach its pause fails the test instead of
    // hanging it.
    return changed_.wait_for(lock, 20s, [&] { return pauses_ >= count; });
  }

 private:
  std::shared_ptr<ManualClock> time_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int pauses_ = 0;
  int allowed_ = 0;
};

TEST(WatcherTask, FirstEventComesOnlyAfterTheFirstRelaunchHasEnded) {
  auto time = std::make_shared<ManualClock>();
  auto gate = std::make_shared<PassGate>(time);
  auto rig = std::make_shared<Rig>(BlockingSpawner{}, gate);
  rig->clock = time;
  auto events = std::make_shared<EventRecorder>();
  std::latch launch_started(1);
  std::latch launch_released(1);
  // The capture copies the original launch before the assignment replaces it, so the wrapper can
  // still perform the scripted start once it is released.
  rig->platform->launch = [&, launch = rig->platform->launch](std::uint16_t port) {
    launch_started.count_down();
    launch_released.wait();
    return launch(port);
  };

  // The watcher never returns: it is left parked at its pause when the test
  // ends, holding its own handles.
  std::thread([sink = events->sink(), supervisor = rig->supervisor, events, gate] {
    // The sink only points at the recorder, so the lambda holds events as well and keeps it alive
    // for as long as the thread is parked.
    chatgpt_watcher(sink, supervisor);
  }).detach();

  launch_started.wait();
  // Real time, not the manual clock: an event sent too early gets a chance to arrive before the
  // check.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events->events().empty()) << "no status while the first relaunch runs";
  launch_released.count_down();

  // The pause follows the status event of the pass, so once it is reached the event is in the
  // recorder and the count no longer changes.
  ASSERT_TRUE(gate->wait_for_pause(1));
  const auto sent = events->events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, status_json(true, true, true, false));
  EXPECT_EQ(rig->launches(), 1);
  EXPECT_EQ(rig->notices.kinds(), std::vector{NoticeKind::Opening});
}

}  // namespace
}  // namespace qs::chatgpt
