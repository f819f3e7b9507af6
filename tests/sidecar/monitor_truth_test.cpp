// Monitor passes that decide what the engine is told and what the status
// says: who holds the engine port, which process gets the switches, and an
// engine that keeps failing or falls silent.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sidecar/monitor_rig.hpp"

namespace qs::sidecar {
namespace {

using namespace testing;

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
  bool in_tree(std::uint32_t pid) override { return real_->in_tree(pid); }
  Result<> kill_tree() override { return real_->kill_tree(); }
  bool wait_tree(std::chrono::milliseconds limit) override { return real_->wait_tree(limit); }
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
// stays until an engine answers. The limit is counted on a clock of the
// test's; each pass is run once the engine before it has died.
TEST_F(MonitorTest, AnEngineThatKeepsDyingBecomesAnErrorLoggedOnce) {
  folder.answer_with({{"exitAtStart", 1}});
  const auto clock = std::make_shared<ManualClock>();
  ASSERT_TRUE(supervisor->start_sidecar());
  auto passes = monitor(500ms, 2s, clock);
  const auto engine_died = [&] {
    return eventually([&] {
      supervisor->reap_sidecar();
      return !supervisor->has_process();
    }, 60s);
  };
  const auto pass_after_a_death = [&] {
    EXPECT_TRUE(engine_died()) << "the engine did not exit";
    return status_after_pass(passes);
  };

  EXPECT_EQ(pass_after_a_death(), status_event("starting"));
  clock->advance(1900ms);
  EXPECT_EQ(pass_after_a_death(), status_event("starting")) << "an error before the limit had passed";
  clock->advance(100ms);
  const auto error = status_event("error", "sidecar exited (exit code: 1)");
  EXPECT_EQ(pass_after_a_death(), error);
  const auto starts = folder.started_pids().size();
  for (int pass = 0; pass < 3; ++pass) {
    clock->advance(1s);
    EXPECT_EQ(pass_after_a_death(), error);
  }
  EXPECT_TRUE(eventually([&] { return folder.started_pids().size() > starts; }, 60s)) << "respawns go on";
  EXPECT_EQ(errors_beginning("sidecar gave no readable answer"), 1u) << log.text();
  EXPECT_TRUE(log.has(spdlog::level::err,
                      "sidecar gave no readable answer for 2s - the last: sidecar exited (exit code: 1)"))
      << log.text();

  folder.answer_with(Json::object());
  ASSERT_TRUE(eventually([&] { return status_after_pass(passes) == status_event("ready"); }, 60s));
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
