// Monitor passes against a real engine process (the fake engine), a real
// settings file and the real switch push, one pass at a time.
#include "sidecar/monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/sidecar_request.hpp"
#include "net/http_client.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/engine_rig.hpp"
#include "sidecar/event_recorder.hpp"
#include "sidecar/monitor_rig.hpp"
#include "state/backend.hpp"

namespace qs::sidecar {
namespace {

using namespace testing;

// All cases run against one engine, one pass each. The table shows that "ready" wins over
// "loading" and "loading" over "error", that a null error counts as none while an empty one is
// still an error, and that the HTTP status has no say: a 500 whose body says ready is ready.
TEST_F(MonitorTest, JudgesHealthInOrderOfPrecedence) {
  struct Case {
    Json health;
    int http_status;
    Json expected;
  };
  const std::vector<Case> cases = {
      {{{"ready", true}, {"loading", true}, {"error", "x"}}, 200, status_event("ready")},
      {{{"loading", true}, {"error", "x"}}, 200, status_event("loadingModel")},
      {Json::object(), 200, status_event("starting")},
      {{{"error", nullptr}}, 200, status_event("starting")},
      {{{"error", "model missing"}}, 200, status_event("error", "model missing")},
      {{{"error", ""}}, 200, status_event("error", "")},
      {{{"ready", true}, {"extra", {1, 2}}}, 500, status_event("ready")},
      // Unreadable bodies count as no answer from a running engine.
      {"this is not json", 200, status_event("starting")},
      {R"({"ready":true,"ready":false})", 200, status_event("starting")},
      {{{"ready", "yes"}}, 200, status_event("starting")},
      {{{"error", 5}}, 200, status_event("starting")},
  };
  const auto pid = running_engine();
  auto passes = monitor();
  for (const auto& c : cases) {
    folder.answer_with({{"health", c.health}, {"healthStatus", c.http_status}});
    // Every case starts from ready, so what the case before left behind cannot decide this one: a
    // shown error, for instance, outlasts an unreadable answer.
    supervisor->set_sidecar_status(SidecarStatus::ready());
    EXPECT_EQ(status_after_pass(passes), c.expected) << c.health.dump();
  }
  EXPECT_EQ(supervisor->sidecar_pid(), pid) << "an engine that answers badly is not restarted";
}

// Two unreadable passes in a row must both keep the error and its message; the next readable
// answer, here "loading", replaces it.
TEST_F(MonitorTest, AnErrorStaysWhileTheRunningEngineGivesNoAnswer) {
  running_engine();
  auto passes = monitor();
  folder.answer_with({{"health", {{"error", "model failed"}}}});
  EXPECT_EQ(status_after_pass(passes), status_event("error", "model failed"));
  folder.answer_with({{"health", "garbage"}});
  EXPECT_EQ(status_after_pass(passes), status_event("error", "model failed"));
  EXPECT_EQ(status_after_pass(passes), status_event("error", "model failed"));
  folder.answer_with({{"health", {{"loading", true}}}});
  EXPECT_EQ(status_after_pass(passes), status_event("loadingModel"));
}

// An engine that lives but never gives a readable "/health" answer is ended
// and started again once the limit (60 s, 2 s here) has passed since its
// start, the reason logged and shown until a new engine answers.
TEST_F(MonitorTest, AnEngineWithoutAReadableAnswerIsRestartedAfterTheLimit) {
  struct Case {
    const char* name;
    Json control;
    // Whether its replacement comes up sound (the cue is read at start) or
    // first answers the same unreadable text.
    bool replacement_answers_at_once;
  };
  const std::vector<Case> cases = {
      {"never listens", {{"neverListen", true}}, true},
      {"answers what is not JSON", {{"health", "<html>busy</html>"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Records of the case before would otherwise satisfy the log check further down.
    log.clear();
    folder.answer_with(c.control);
    ASSERT_TRUE(supervisor->start_sidecar());
    const auto first = supervisor->sidecar_pid().value_or(0);
    // The control may change only once the first engine has reported that it is not listening.
    // Changed earlier, the first engine itself could read the new control and come up sound, and
    // nothing would be left to restart.
    if (c.replacement_answers_at_once) {
      ASSERT_TRUE(folder.event_of(first, "not-listening"));
      folder.answer_with(Json::object());
    }
    auto passes = monitor(500ms, 2s);
    const auto began = std::chrono::steady_clock::now();
    // Stopping at 1.5 s leaves half a second below the 2 s limit for the time already spent since
    // the start and for the last pass and sleep.
    while (std::chrono::steady_clock::now() - began < 1500ms) {
      EXPECT_EQ(status_after_pass(passes), status_event("starting"));
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(supervisor->sidecar_pid(), first) << "not before the limit";

    // Set on every try, so afterwards it holds the status of the very pass in which the process id
    // changed.
    Json status;
    ASSERT_TRUE(eventually([&] {
      status = status_after_pass(passes);
      return supervisor->sidecar_pid() != first;
    }));
    EXPECT_TRUE(log.has(spdlog::level::err, "sidecar gave no readable answer for 2s - restarting it"));
    EXPECT_EQ(status, status_event("error", "sidecar gave no readable answer for 2s"));
    EXPECT_TRUE(eventually([&] { return process_gone(first); }));

    // The error stays until the new engine gives a readable answer.
    const auto second = *supervisor->sidecar_pid();
    // Without this wait the next pass could come before the new engine can answer, and the checks
    // below would depend on timing.
    ASSERT_TRUE(folder.listening(second));
    // This replacement still gives the unreadable text, so a restart alone must not clear the
    // error. Only after the control is changed can the pass below say ready.
    if (!c.replacement_answers_at_once) {
      EXPECT_EQ(status_after_pass(passes), status_event("error", "sidecar gave no readable answer for 2s"));
      folder.answer_with(Json::object());
    }
    EXPECT_EQ(status_after_pass(passes), status_event("ready"));
    EXPECT_EQ(supervisor->sidecar_pid(), second);
    // The next case needs an engine start of its own, as the limit runs from there. The fixture's
    // pointer and the backend's are replaced together so that both mean the same supervisor.
    supervisor->stop_sidecar();
    supervisor = std::make_shared<SidecarSupervisor>(options_for(folder, port));
    backend.sidecar = supervisor;
  }
}

// A missing "connected" counts as not connected and leads to an attach request, while a value of
// the wrong type counts as unreadable and leads to none. An engine that is still loading is not
// even asked for its status.
TEST_F(MonitorTest, AsksToAttachOnlyAfterAReadableNotConnected) {
  struct Case {
    Json control;
    std::size_t status_asks;
    std::size_t start_asks;
  };
  const std::vector<Case> cases = {
      {{{"cdpStatus", {{"connected", false}}}}, 1, 1},
      {{{"cdpStatus", Json::object()}}, 1, 1},
      {{{"cdpStatus", {{"connected", true}}}}, 1, 0},
      {{{"cdpStatus", "not json"}}, 1, 0},
      {{{"cdpStatus", {{"connected", "no"}}}}, 1, 0},
      {{{"cdpStatus", "hang"}}, 1, 0},
      {{{"health", {{"loading", true}}}}, 0, 0},
  };
  running_engine();
  auto passes = monitor(500ms);
  for (const auto& c : cases) {
    folder.answer_with(c.control);
    // The request lists keep growing over the cases, so each case is judged by the difference: a
    // list that goes from 1 to 2 entries means one request in this pass.
    const auto status_asks = folder.requests("/cdp-status").size();
    const auto start_asks = folder.requests("/cdp-start").size();
    passes.run_pass();
    EXPECT_EQ(folder.requests("/cdp-status").size() - status_asks, c.status_asks) << c.control.dump();
    EXPECT_EQ(folder.requests("/cdp-start").size() - start_asks, c.start_asks) << c.control.dump();
  }
  const auto starts = folder.requests("/cdp-start");
  // With an empty list the loop below would check nothing and still pass.
  ASSERT_FALSE(starts.empty());
  for (const auto& start : starts) {
    EXPECT_EQ(start["method"], "POST");
    EXPECT_EQ(start["body"], "") << "the attach request has no body";
  }
}

TEST_F(MonitorTest, PushesTheSwitchesOncePerEngineProcess) {
  // Set before the engine starts, so the body pushed to it must carry this stored value.
  backend.settings->settings_set_review(false);
  const auto first = running_engine();
  auto passes = monitor();
  EXPECT_EQ(status_after_pass(passes), status_event("ready"));
  // The second ready pass is the one that would show a repeated push.
  EXPECT_EQ(status_after_pass(passes), status_event("ready"));
  auto pushes = folder.requests("/cdp-config");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["pid"], first);
  EXPECT_EQ(pushes[0]["body"], R"({"enabled":true,"remember":true,"review":false})");

  // Ended from outside: the next pass reaps it, starts a new one and says "starting".
  ::kill(static_cast<pid_t>(first), SIGKILL);
  // The signal takes effect at its own pace; a pass run before the child has ended could still
  // find it alive.
  ASSERT_TRUE(eventually([&] { return child_ended(first); }));
  EXPECT_EQ(status_after_pass(passes), status_event("starting"));
  // 137 is 128 plus 9, the number of SIGKILL.
  EXPECT_TRUE(log.has(spdlog::level::warn, "sidecar exited (exit code: 137)"));
  const auto second = supervisor->sidecar_pid();
  ASSERT_TRUE(second);
  ASSERT_NE(*second, first);
  ASSERT_TRUE(folder.listening(*second));

  EXPECT_EQ(status_after_pass(passes), status_event("ready"));
  EXPECT_EQ(status_after_pass(passes), status_event("ready"));
  pushes = folder.requests("/cdp-config");
  // The list still holds the first engine's push, so the second engine's is at index 1, and two
  // ready passes added just one.
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[1]["pid"], *second);
}

// The steps build on each other: a write changes just the counters it names. Going from 9 to 10
// redacted crosses into tier 2, falling from 10 to 0 gives a "rank-up" as well, and jumping from 0
// to 150 gives a single one for tier 4. A write that changes no counter, such as "enabled", gives
// no "stats".
TEST_F(MonitorTest, CounterChangesGiveStatsThenRankUpAfterTheStatus) {
  struct Step {
    Json write;
    std::vector<std::string> events;
    std::uint32_t velmed;
    std::uint32_t rank_tier;
    std::string rank_name;
  };
  const std::vector<Step> steps = {
      {{{"totalRedacted", 5}}, {"sidecar-status", "stats"}, 5, 1, "Initiate"},
      {{{"totalRedacted", 7}}, {"sidecar-status", "stats"}, 7, 1, "Initiate"},
      {{{"totalRedacted", 9}}, {"sidecar-status", "stats"}, 9, 1, "Initiate"},
      {{{"totalRedacted", 10}}, {"sidecar-status", "stats", "rank-up"}, 10, 2, "Apprentice Velmer"},
      {{{"totalRedacted", 0}}, {"sidecar-status", "stats", "rank-up"}, 0, 1, "Initiate"},
      {{{"totalPrompts", 3}}, {"sidecar-status", "stats"}, 0, 1, "Initiate"},
      {{{"enabled", false}}, {"sidecar-status"}, 0, 1, "Initiate"},
      {{{"totalUnvelmed", 4}, {"totalRedacted", 150}}, {"sidecar-status", "stats", "rank-up"}, 150, 4,
       "Phantom Agent"},
  };
  running_engine();
  auto passes = monitor();
  // One pass before the first write, so that whatever a first pass does is not counted in the
  // first step.
  passes.run_pass();
  for (const auto& step : steps) {
    engine_writes(step.write);
    const auto events = one_pass(passes);
    ASSERT_EQ(EventRecorder::names(events), step.events) << step.write.dump();
    // The names were checked above, so the count tells what is there: index 1 is "stats", and
    // index 2, if present, is "rank-up".
    if (events.size() < 2) continue;
    const auto& stats = events[1].payload;
    EXPECT_EQ(stats["velmed"], step.velmed);
    // "stats" nests the tier in a rank record that also has the total; "rank-up" carries the inner
    // part alone.
    EXPECT_EQ(stats["rank"]["rank"]["tier"], step.rank_tier);
    EXPECT_EQ(stats["rank"]["total"], step.velmed);
    if (events.size() < 3) continue;
    EXPECT_EQ(events[2].payload["tier"], step.rank_tier) << "rank-up carries the new tier";
    EXPECT_EQ(events[2].payload["name"], step.rank_name);
    EXPECT_FALSE(events[2].payload.contains("rank")) << "a tier, not a whole rank record";
  }
  // The fields of "stats" in their declared order.
  engine_writes({{"totalPrompts", 8}});
  const auto events = one_pass(passes);
  ASSERT_EQ(events.size(), 2u);
  // Finding the prefix at position 0 means the text begins with it. The raw text is compared
  // because looking up fields by name would not show their order.
  EXPECT_EQ(events[1].text.rfind(R"({"velmed":150,"unvelmed":4,"prompts":8,"rank":{"rank":{"tier":4,)", 0), 0u)
      << events[1].text;
}

TEST_F(MonitorTest, AfterStopEveryPassSaysStoppedAndTouchesNoEngine) {
  const auto pid = running_engine();
  auto passes = monitor();
  passes.run_pass();
  supervisor->stop_sidecar();
  // Counted after the stop, so that what the engine did until then is not held against the three
  // passes.
  const auto journal = folder.journal().size();
  for (int pass = 0; pass < 3; ++pass) {
    const auto events = one_pass(passes);
    ASSERT_EQ(EventRecorder::names(events), std::vector<std::string>{"sidecar-status"});
    EXPECT_EQ(events[0].payload, status_event("stopped"));
  }
  EXPECT_EQ(folder.journal().size(), journal) << "no request, no new engine";
  EXPECT_TRUE(process_gone(pid));

  // The counters are still read.
  const auto written = platform::run_to_completion(
      {.program = *node_on_path(),
       .args = {(std::filesystem::path(QS_TESTS_DIR) / "fakes" / "settings_writer.mjs").string(), "set",
                folder.settings_path().string(), "totalRedacted=3"}});
  // The writer must have finished well before the pass below reads the file, or a missing "stats"
  // would say nothing about the monitor.
  ASSERT_TRUE(written && written->exit_code == 0);
  // A total of 3 is still in the first tier, so there is no "rank-up".
  EXPECT_EQ(EventRecorder::names(one_pass(passes)), (std::vector<std::string>{"sidecar-status", "stats"}));
}

}  // namespace
}  // namespace qs::sidecar
