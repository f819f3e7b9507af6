// Every way out of the real program closes what it opened: ChatGPT (the fake,
// found on PATH) is closed while the engine (the fake, in the engine folder)
// still answers, the engine is stopped, the program exits with code 0, and no
// process it started is left. Each run has an X server of its own, so a test
// can take the display away.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "installed_program.hpp"
#include "own_display.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/proc_processes.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qs::platform::ChildProcess;
using qs::platform::SpawnOptions;
using qs::app::testing::OwnDisplay;

constexpr const char* kDebugPortArgument = "--remote-debugging-port=9222";

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  return qs::test::eventually(condition, limit, 50ms);
}

std::unique_ptr<ChildProcess> start(const SpawnOptions& options) {
  auto started = qs::platform::spawn(options);
  if (!started) ADD_FAILURE() << started.error().message;
  return started ? std::move(*started) : nullptr;
}

bool alive(pid_t pid) {
  for (const auto& process : qs::platform::list_processes())
    if (process.pid == pid) return !process.zombie;
  return false;
}

std::vector<pid_t> chatgpt_pids() {
  return qs::platform::running_processes_named(qs::platform::list_processes(), "ChatGPT");
}

class ProgramQuit : public ::testing::Test {
 public:
  SpawnOptions program(const std::vector<std::string>& args) const {
    auto options = installed_.command(args);
    options.env.emplace_back("DISPLAY", display_.name());
    for (auto& cue : chatgpt_cues()) options.env.push_back(cue);
    return options;
  }
  void end_display() { display_.end(); }

 protected:
  void SetUp() override {
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
    installed_.install_chatgpt();
  }

  void TearDown() override {
    if (program_ && !program_->try_wait().value_or(std::nullopt)) (void)program_->kill(), (void)program_->wait();
    qs::platform::signal_chatgpt_trees(SIGKILL);
    installed_.kill_engines();
  }

  fs::path chatgpt_starts() const { return home_.path() / "chatgpt-starts"; }
  fs::path chatgpt_ends() const { return home_.path() / "chatgpt-ends"; }

  // The fake ChatGPT records its starts and its end, and asks the engine at its end.
  std::vector<std::pair<std::string, std::string>> chatgpt_cues() const {
    return {{"FAKE_CHATGPT_RECORD", chatgpt_starts().string()},
            {"FAKE_CHATGPT_ENDS", chatgpt_ends().string()},
            {"FAKE_CHATGPT_ENGINE_URL", "http://127.0.0.1:8787/health"}};
  }

  void start_program() {
    program_ = start(program({"--background"}));
    ASSERT_TRUE(program_);
  }

  // The pid of the ChatGPT started with the debugging port, once there is one.
  std::optional<std::string> chatgpt_with_port() const {
    for (const auto& line : qs::test::read_lines(chatgpt_starts()))
      if (line.ends_with(std::string(" ") + kDebugPortArgument)) return line.substr(0, line.find(' '));
    return std::nullopt;
  }

  std::vector<std::string> ends() const {
    auto lines = qs::test::read_lines(chatgpt_ends());
    std::erase(lines, "");
    return lines;
  }

  // Every process below the program.
  std::vector<pid_t> descendants() const {
    const auto processes = qs::platform::list_processes();
    auto tree = qs::platform::process_trees(processes, {static_cast<pid_t>(program_->pid())});
    std::erase(tree, static_cast<pid_t>(program_->pid()));
    return tree;
  }

  std::optional<int> exit_code_within(std::chrono::seconds limit) {
    std::optional<int> code;
    eventually([&] { return (code = program_->try_wait().value_or(std::nullopt)).has_value(); }, limit);
    return code;
  }

  std::string program_log() const { return home_.program_log(); }

  qs::app::testing::ProgramHome home_{"qs-quit"};
  qs::app::testing::InstalledProgram installed_{home_};
  OwnDisplay display_{home_.path()};
  std::unique_ptr<ChildProcess> program_;
};

struct Road {
  const char* name;
  std::function<void(ProgramQuit&, pid_t program)> take;
  std::string record;

  friend void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }
};

class QuitRoads : public ProgramQuit, public ::testing::WithParamInterface<Road> {};

TEST_P(QuitRoads, CloseChatGptBeforeTheEngineAndLeaveNothingBehind) {
  const auto& road = GetParam();
  start_program();
  ASSERT_TRUE(eventually([&] { return chatgpt_with_port() && !installed_.journal_events("listening").empty(); }))
      << program_log();
  const auto chatgpt = *chatgpt_with_port();
  const auto started = descendants();

  road.take(*this, static_cast<pid_t>(program_->pid()));

  EXPECT_EQ(exit_code_within(30s), 0) << program_log();
  EXPECT_EQ(ends(), std::vector<std::string>{chatgpt + " SIGTERM engine answered"})
      << "ChatGPT is closed once, while the engine still runs\n" << program_log();
  EXPECT_TRUE(eventually([&] { return std::none_of(started.begin(), started.end(), alive); }, 20s))
      << "a process the program started outlived it\n" << program_log();
  EXPECT_TRUE(chatgpt_pids().empty());
  EXPECT_TRUE(installed_.engine_pids().empty());
  EXPECT_NE(program_log().find(road.record), std::string::npos) << program_log();
}

void signal_program(int number, ProgramQuit&, pid_t program) { ASSERT_EQ(::kill(program, number), 0); }

INSTANTIATE_TEST_SUITE_P(
    Roads, QuitRoads,
    ::testing::Values(
        Road{"SecondLaunchWithQuit",
             [](ProgramQuit& test, pid_t) {
               auto second = qs::platform::run_to_completion(test.program({"--quit"}));
               ASSERT_TRUE(second);
               EXPECT_EQ(second->exit_code, 0);
             },
             "--quit from a second launch - quitting"},
        Road{"Sigint", std::bind_front(signal_program, SIGINT),
             "quit signal received - closing ChatGPT with Quillshade"},
        Road{"Sigterm", std::bind_front(signal_program, SIGTERM),
             "SIGTERM received - closing ChatGPT and stopping the engine"},
        Road{"Sighup", std::bind_front(signal_program, SIGHUP),
             "SIGHUP received - closing ChatGPT and stopping the engine"},
        Road{"DisplayKilled", [](ProgramQuit& test, pid_t) { test.end_display(); },
             "the display connection was lost - closing ChatGPT and stopping the engine"}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's own ChatGPT, without the port, takes three seconds to end, so the
// program's restart of it is still under way when the user quits. The quit
// waits for that launch and closes the ChatGPT it started.
TEST_F(ProgramQuit, AQuitDuringASlowLaunchClosesWhatTheLaunchStarted) {
  SpawnOptions users_chatgpt;
  users_chatgpt.program = installed_.chatgpt_folder() / "ChatGPT";
  users_chatgpt.env = chatgpt_cues();
  users_chatgpt.env.emplace_back("FAKE_CHATGPT_SLOW_EXIT_MS", "3000");
  auto user = start(users_chatgpt);
  ASSERT_TRUE(user);
  ASSERT_TRUE(eventually([&] { return !qs::test::read_text(chatgpt_starts()).empty(); }));
  const auto users_pid = std::to_string(user->pid());

  start_program();
  // The restart has begun once the user's ChatGPT is asked to end (the engine may not be up yet).
  ASSERT_TRUE(eventually([&] { return !ends().empty(); })) << program_log();
  const auto users_end = ends().at(0);
  ASSERT_TRUE(users_end.starts_with(users_pid + " SIGTERM")) << users_end;
  ASSERT_FALSE(chatgpt_with_port()) << "the launch is still waiting for the old ChatGPT";

  auto second = qs::platform::run_to_completion(program({"--quit"}));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0);

  EXPECT_EQ(exit_code_within(30s), 0) << program_log();
  // Once the program has gone nothing closes a ChatGPT it left: this waits only for closes under way.
  EXPECT_TRUE(eventually([&] { return chatgpt_pids().empty(); }, 20s)) << program_log();
  EXPECT_TRUE(installed_.engine_pids().empty());
  (void)user->wait();
}

}  // namespace
