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
#include "state/backend.hpp"

namespace qs::sidecar {
namespace {

using namespace testing;

Json status_event(const std::string& status, const std::string& message = "") {
  Json event = {{"status", status}};
  if (status == "error") event["message"] = message;
  return event;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.settings = settings::load_settings(folder.data_dir());
    backend.sidecar = supervisor;
  }

  SidecarMonitor monitor(std::chrono::milliseconds timeout = 3s, std::chrono::seconds unanswered_limit = 60s) {
    MonitorOptions options;
    options.unanswered_limit = unanswered_limit;
    options.supervisor = supervisor;
    options.settings = backend.settings;
    options.emit = recorder.sink();
    options.push_switches = [this] { commands::push_cdp_config(backend, port); };
    options.request_timeout = timeout;
    options.pause = 10ms;
    return SidecarMonitor(options);
  }

  std::uint32_t running_engine() {
    EXPECT_TRUE(supervisor->start_sidecar());
    const auto pid = supervisor->sidecar_pid().value_or(0);
    EXPECT_TRUE(folder.listening(pid));
    return pid;
  }

  // One write of settings.json by the engine, under the lock directory.
  void engine_writes(const Json& values) {
    net::Request request;
    request.method = "POST";
    request.port = port;
    request.path = "/fake/counters";
    request.json_body = values.dump();
    request.timeout = 10s;
    ASSERT_TRUE(net::send(request));
  }

  std::vector<RecordedEvent> one_pass(SidecarMonitor& monitor) {
    recorder.take();
    monitor.run_pass();
    return recorder.take();
  }

  Json status_after_pass(SidecarMonitor& monitor) {
    const auto events = one_pass(monitor);
    EXPECT_FALSE(events.empty());
    if (events.empty() || events.front().name != "sidecar-status") return Json();
    EXPECT_EQ(events.front().payload, sidecar_status_json(supervisor->sidecar_status()));
    return events.front().payload;
  }

  std::size_t errors_beginning(std::string_view prefix) const {
    std::size_t found = 0;
    for (const auto& record : log.records())
      if (record.level == spdlog::level::err && record.text.starts_with(prefix)) ++found;
    return found;
  }

  CapturedLog log;
  EngineFolder folder;
  std::uint16_t port = free_port();
  std::shared_ptr<SidecarSupervisor> supervisor = std::make_shared<SidecarSupervisor>(options_for(folder, port));
  state::Backend backend;
  EventRecorder recorder;
};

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
    supervisor->set_sidecar_status(SidecarStatus::ready());
    EXPECT_EQ(status_after_pass(passes), c.expected) << c.health.dump();
  }
  EXPECT_EQ(supervisor->sidecar_pid(), pid) << "an engine that answers badly is not restarted";
}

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
    log.clear();
    folder.answer_with(c.control);
    ASSERT_TRUE(supervisor->start_sidecar());
    const auto first = supervisor->sidecar_pid().value_or(0);
    if (c.replacement_answers_at_once) {
      ASSERT_TRUE(folder.event_of(first, "not-listening"));
      folder.answer_with(Json::object());
    }
    auto passes = monitor(500ms, 2s);
    const auto began = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - began < 1500ms) {
      EXPECT_EQ(status_after_pass(passes), status_event("starting"));
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(supervisor->sidecar_pid(), first) << "not before the limit";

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
    ASSERT_TRUE(folder.listening(second));
    if (!c.replacement_answers_at_once) {
      EXPECT_EQ(status_after_pass(passes), status_event("error", "sidecar gave no readable answer for 2s"));
      folder.answer_with(Json::object());
    }
    EXPECT_EQ(status_after_pass(passes), status_event("ready"));
    EXPECT_EQ(supervisor->sidecar_pid(), second);
    supervisor->stop_sidecar();
    supervisor = std::make_shared<SidecarSupervisor>(options_for(folder, port));
    backend.sidecar = supervisor;
  }
}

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
    const auto status_asks = folder.requests("/cdp-status").size();
    const auto start_asks = folder.requests("/cdp-start").size();
    passes.run_pass();
    EXPECT_EQ(folder.requests("/cdp-status").size() - status_asks, c.status_asks) << c.control.dump();
    EXPECT_EQ(folder.requests("/cdp-start").size() - start_asks, c.start_asks) << c.control.dump();
  }
  const auto starts = folder.requests("/cdp-start");
  ASSERT_FALSE(starts.empty());
  for (const auto& start : starts) {
    EXPECT_EQ(start["method"], "POST");
    EXPECT_EQ(start["body"], "") << "the attach request has no body";
  }
}

TEST_F(MonitorTest, PushesTheSwitchesOncePerEngineProcess) {
  backend.settings->settings_set_review(false);
  const auto first = running_engine();
  auto passes = monitor();
  EXPECT_EQ(status_after_pass(passes), status_event("ready"));
  EXPECT_EQ(status_after_pass(passes), status_event("ready"));
  auto pushes = folder.requests("/cdp-config");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["pid"], first);
  EXPECT_EQ(pushes[0]["body"], R"({"enabled":true,"remember":true,"review":false})");

  // Ended from outside: the next pass reaps it, starts a new one and says "starting".
  ::kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(eventually([&] { return child_ended(first); }));
  EXPECT_EQ(status_after_pass(passes), status_event("starting"));
  EXPECT_TRUE(log.has(spdlog::level::warn, "sidecar exited (exit code: 137)"));
  const auto second = supervisor->sidecar_pid();
  ASSERT_TRUE(second);
  ASSERT_NE(*second, first);
  ASSERT_TRUE(folder.listening(*second));

  EXPECT_EQ(status_after_pass(passes), status_event("ready"));
  EXPECT_EQ(status_after_pass(passes), status_event("ready"));
  pushes = folder.requests("/cdp-config");
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[1]["pid"], *second);
}

// Another program holds the engine port before ours starts and answers as a
// ready engine. It gets nothing but health reads: no switches, no attach
// request. The status names it, logged once; our engine is started all the
// same, and takes over with its push and attach request once the port is free.
TEST_F(MonitorTest, AProgramNotOursOnThePortGetsNothingAndOursTakesOver) {
  EngineFolder foreign;
  platform::SpawnOptions options;
  options.program = *node_on_path();
  options.args = {foreign.script().string()};
  options.working_dir = foreign.sidecar_dir();
  options.env = {{"RERIZIV_HOST", "127.0.0.1"}, {"RERIZIV_PORT", std::to_string(port)}};
  auto impostor = platform::spawn(options);
  ASSERT_TRUE(impostor);
  const auto impostor_pid = (*impostor)->pid();
  ASSERT_TRUE(foreign.listening(impostor_pid));

  const auto held = status_event(
      "error", "port " + std::to_string(port) + " is held by another program (pid " + std::to_string(impostor_pid) + ")");
  auto passes = monitor(1s);
  for (int pass = 0; pass < 4; ++pass) EXPECT_EQ(status_after_pass(passes), held);
  EXPECT_TRUE(supervisor->has_process()) << "our engine is started all the same";
  EXPECT_EQ(errors_beginning("not trusting the engine port"), 1u) << log.text();
  EXPECT_TRUE(log.has(spdlog::level::err, "not trusting the engine port: port " + std::to_string(port) +
                                              " is held by another program (pid " + std::to_string(impostor_pid) + ")"))
      << log.text();
  for (const auto* path : {"/cdp-config", "/cdp-start", "/cdp-status"})
    EXPECT_TRUE(foreign.requests(path).empty()) << path << " reached the other program";
  EXPECT_FALSE(foreign.requests("/health").empty());

  (void)(*impostor)->kill();
  (void)(*impostor)->wait();
  ASSERT_TRUE(eventually([&] { return status_after_pass(passes) == status_event("ready"); }, 30s)) << log.text();
  const auto ours = supervisor->sidecar_pid();
  ASSERT_TRUE(ours);
  passes.run_pass();
  const auto pushes = folder.requests("/cdp-config");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["pid"], *ours);
  ASSERT_FALSE(folder.requests("/cdp-start").empty());
  EXPECT_EQ(folder.requests("/cdp-start")[0]["pid"], *ours);
  EXPECT_TRUE(log.contains("is held by another program (pid " + std::to_string(impostor_pid) + ") - over after"))
      << log.text();
}

// An engine process as the supervisor sees it, reporting one process id for
// every process, as a system that reuses ids would.
class SameIdChild final : public platform::ChildProcess {
 public:
  explicit SameIdChild(std::unique_ptr<platform::ChildProcess> real) : real_(std::move(real)) {}
  std::uint32_t pid() const override { return 4242; }
  std::uint32_t real_pid() const { return real_->pid(); }
  Result<> write_stdin(std::string_view bytes) override { return real_->write_stdin(bytes); }
  void close_stdin() override { real_->close_stdin(); }
  Result<std::optional<int>> try_wait() override { return real_->try_wait(); }
  Result<int> wait() override { return real_->wait(); }
  Result<> kill() override { return real_->kill(); }
  std::string take_stdout() override { return real_->take_stdout(); }
  std::string take_stderr() override { return real_->take_stderr(); }

 private:
  std::unique_ptr<platform::ChildProcess> real_;
};

// A new engine process that was given the id of the one before it still gets
// the switches: the push follows the process, not its id.
TEST_F(MonitorTest, ANewEngineWithAReusedProcessIdGetsItsOwnPush) {
  auto options = options_for(folder, port);
  options.spawn_process = [](const platform::SpawnOptions& spawn) -> Result<std::unique_ptr<platform::ChildProcess>> {
    auto real = platform::spawn(spawn);
    if (!real) return fail(real.error());
    return std::unique_ptr<platform::ChildProcess>(std::make_unique<SameIdChild>(std::move(*real)));
  };
  // The reported id is not the process's own, so the rule of who may receive the push is set aside here.
  options.engine_peer_check = [](const net::ConnectionEnds&) { return std::optional<std::string>(); };
  supervisor = std::make_shared<SidecarSupervisor>(options);
  backend.sidecar = supervisor;
  auto passes = monitor();
  ASSERT_TRUE(eventually([&] { return status_after_pass(passes) == status_event("ready"); }));
  ASSERT_EQ(folder.requests("/cdp-config").size(), 1u);

  const auto first = folder.started_pids().at(0);
  ::kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(eventually([&] { return child_ended(first); }));
  ASSERT_TRUE(eventually([&] {
    const auto status = status_after_pass(passes);
    return folder.started_pids().size() == 2 && status == status_event("ready");
  }));
  passes.run_pass();
  const auto pushes = folder.requests("/cdp-config");
  ASSERT_EQ(pushes.size(), 2u) << "the second engine got no push";
  EXPECT_EQ(pushes[1]["pid"], folder.started_pids().at(1));
  EXPECT_EQ(supervisor->sidecar_pid(), 4242u);
}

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
  passes.run_pass();
  for (const auto& step : steps) {
    engine_writes(step.write);
    const auto events = one_pass(passes);
    ASSERT_EQ(EventRecorder::names(events), step.events) << step.write.dump();
    if (events.size() < 2) continue;
    const auto& stats = events[1].payload;
    EXPECT_EQ(stats["velmed"], step.velmed);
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
  EXPECT_EQ(events[1].text.rfind(R"({"velmed":150,"unvelmed":4,"prompts":8,"rank":{"rank":{"tier":4,)", 0), 0u)
      << events[1].text;
}

TEST_F(MonitorTest, AfterStopEveryPassSaysStoppedAndTouchesNoEngine) {
  const auto pid = running_engine();
  auto passes = monitor();
  passes.run_pass();
  supervisor->stop_sidecar();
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
  ASSERT_TRUE(written && written->exit_code == 0);
  EXPECT_EQ(EventRecorder::names(one_pass(passes)), (std::vector<std::string>{"sidecar-status", "stats"}));
}

// A start that fails every pass shows its error every pass, but the log gets
// one record when it begins, and one when it changes or ends, with how many
// passes it lasted.
TEST_F(MonitorTest, AFailingRestartIsShownEveryPassAndLoggedOnce) {
  std::atomic<bool> node_found = false;
  auto options = options_for(folder, port);
  options.node_executable = [&node_found] {
    return node_found ? node_on_path() : std::optional<std::filesystem::path>();
  };
  supervisor = std::make_shared<SidecarSupervisor>(options);
  backend.sidecar = supervisor;
  const auto no_node = "sidecar respawn failed: could not find a `node` executable";
  const auto no_entry = "sidecar respawn failed: sidecar entry not found at " + folder.script().string();
  auto passes = monitor();
  for (int pass = 1; pass <= 3; ++pass)
    EXPECT_EQ(status_after_pass(passes), status_event("error", "could not find a `node` executable"));
  EXPECT_EQ(log.count(spdlog::level::err, no_node), 1u);

  node_found = true;
  std::filesystem::rename(folder.script(), folder.root() / "server.mjs.away");
  for (int pass = 1; pass <= 2; ++pass)
    EXPECT_EQ(status_after_pass(passes),
              status_event("error", "sidecar entry not found at " + folder.script().string()));
  EXPECT_TRUE(log.has(spdlog::level::info, std::string(no_node) + " - over after 3 passes")) << log.text();
  EXPECT_EQ(log.count(spdlog::level::err, no_entry), 1u) << log.text();

  std::filesystem::rename(folder.root() / "server.mjs.away", folder.script());
  EXPECT_EQ(status_after_pass(passes), status_event("starting"));
  EXPECT_TRUE(log.has(spdlog::level::info, no_entry + " - over after 2 passes")) << log.text();
  EXPECT_EQ(errors_beginning("sidecar respawn failed"), 2u) << log.text();
}

// An engine that exits at once is started again every pass; once none has
// given a readable answer for the limit (60 s, 2 s here), counted across all
// of them, the status is an error naming the last exit, logged once, and it
// stays until an engine answers.
TEST_F(MonitorTest, AnEngineThatKeepsDyingBecomesAnErrorLoggedOnce) {
  folder.answer_with({{"exitAtStart", 1}});
  ASSERT_TRUE(supervisor->start_sidecar());
  auto passes = monitor(500ms, 2s);
  const auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < 1500ms) {
    EXPECT_EQ(status_after_pass(passes), status_event("starting"));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(eventually([&] { return status_after_pass(passes) != status_event("starting"); }));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 2s);
  const auto error = status_event("error", "sidecar exited (exit code: 1)");
  EXPECT_EQ(status_after_pass(passes), error);
  const auto starts = folder.started_pids().size();
  const auto more = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - more < 1500ms) {
    EXPECT_EQ(status_after_pass(passes), error);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(folder.started_pids().size(), starts) << "respawns go on";
  EXPECT_EQ(errors_beginning("sidecar gave no readable answer"), 1u) << log.text();
  EXPECT_TRUE(log.has(spdlog::level::err,
                      "sidecar gave no readable answer for 2s - the last: sidecar exited (exit code: 1)"))
      << log.text();

  folder.answer_with(Json::object());
  ASSERT_TRUE(eventually([&] { return status_after_pass(passes) == status_event("ready"); }));
}

// The limit counts from the engine's last readable answer, not from its
// start: an engine that answered for longer than the limit and then falls
// silent gets the whole limit again.
TEST_F(MonitorTest, TheUnansweredLimitCountsFromTheLastReadableAnswer) {
  const auto pid = running_engine();
  auto passes = monitor(500ms, 2s);
  const auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < 3s) {
    EXPECT_EQ(status_after_pass(passes), status_event("ready"));
    std::this_thread::sleep_for(50ms);
  }
  folder.answer_with({{"health", "<html>busy</html>"}});
  const auto silent = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - silent < 1500ms) {
    EXPECT_EQ(status_after_pass(passes), status_event("starting"));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(supervisor->sidecar_pid(), pid) << "restarted before the limit had passed since the last answer";
  ASSERT_TRUE(eventually([&] {
    passes.run_pass();
    return supervisor->sidecar_pid() != pid;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - silent, 1500ms);
}

}  // namespace
}  // namespace qs::sidecar
