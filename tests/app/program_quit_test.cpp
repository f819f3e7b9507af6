// Every way out of the real program closes what it opened: ChatGPT (the fake,
// found on PATH) is closed while the engine (the fake, in the engine folder)
// still answers, the engine is stopped, the program exits with code 0, and no
// process it started is left. Each run has an X server of its own, so a test
// can take the display away.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "installed_program.hpp"
#include "net/http_client.hpp"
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

  // Whether ChatGPT's page is listed on the debugging port.
  static bool serves_its_page() {
    qs::net::Request request;
    request.port = 9222;
    request.path = "/json/list";
    request.timeout = 5s;
    const auto response = qs::net::send(request);
    return response && response->body.find("app://chatgpt/index.html") != std::string::npos;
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

// The user's launcher runs ChatGPT in its own process only once it is more
// than 2 seconds old; the user quits right after. The quit closes that
// ChatGPT too, with its debugging port open.
//
// The real app answers on its port within moments of its start, before the
// watcher's next look; the stand-in is a Node script, which on a busy machine
// can take seconds. So the program is held still (SIGSTOP, by the launcher
// right before it runs ChatGPT) until the stand-in answers on its port, and
// then sees it as it would see the real app: already serving its page. The
// user's close of the first ChatGPT is kept from the watcher's passes the
// same way.
TEST_F(ProgramQuit, AQuitRightAfterALateStartClosesThatChatGpt) {
  auto options = program({"--background"});
  for (auto& [name, value] : options.env)
    if (name == "QUILLSHADE_LOG") value = "info,quillshade_desktop_lib::chatgpt=debug";
  program_ = start(options);
  ASSERT_TRUE(program_);
  const auto program_pid = static_cast<pid_t>(program_->pid());
  // The watcher's passes have begun once the first launch has ended (the fake engine never attaches).
  ASSERT_TRUE(eventually([&] { return program_log().find("leaving it alone this tick") != std::string::npos; }))
      << program_log();
  ASSERT_TRUE(chatgpt_with_port());
  // The user closes the ChatGPT the program started, and it stays closed.
  // The program is held still meanwhile: a ChatGPT seen half-way through
  // its end (its page gone, or its port held by a process no longer
  // showing its program) would be started again.
  const auto first = static_cast<pid_t>(std::stoi(*chatgpt_with_port()));
  ASSERT_EQ(::kill(program_pid, SIGSTOP), 0);
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  // Its last threads hold the port a while after it has ended.
  const bool first_ended =
      eventually([&] { return !alive(first) && !qs::net::port_open("127.0.0.1", 9222, std::chrono::seconds(5)); });
  ASSERT_EQ(::kill(program_pid, SIGCONT), 0);
  ASSERT_TRUE(first_ended);

  SpawnOptions launcher;
  launcher.program = "/bin/sh";
  launcher.args = {"-c", "sleep 6; kill -STOP \"$1\" && exec \"$0\" --remote-debugging-port=9222",
                   (installed_.chatgpt_folder() / "ChatGPT").string(), std::to_string(program_pid)};
  launcher.env = chatgpt_cues();
  auto user = start(launcher);
  ASSERT_TRUE(user);
  const auto late = std::to_string(user->pid());
  const bool serving = eventually([&] {
    const auto starts = qs::test::read_lines(chatgpt_starts());
    return std::find(starts.begin(), starts.end(), late + " " + kDebugPortArgument) != starts.end() &&
           serves_its_page();
  }, 60s);
  ASSERT_EQ(::kill(program_pid, SIGCONT), 0);
  ASSERT_TRUE(serving) << "the launcher did not start ChatGPT";

  auto second = qs::platform::run_to_completion(program({"--quit"}));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0);
  EXPECT_EQ(exit_code_within(30s), 0) << program_log();
  const auto closed = ends();
  EXPECT_TRUE(std::any_of(closed.begin(), closed.end(), [&](const std::string& end) { return end.starts_with(late + " SIGTERM"); }))
      << "the late ChatGPT was not closed\n" << program_log();
  EXPECT_TRUE(chatgpt_pids().empty()) << program_log();
  (void)user->kill();
  (void)user->wait();
}

// The user's own ChatGPT, without the port, takes 20 seconds to end after a
// signal (a second one ends it at once), so the program's restart of it waits
// about five seconds for it before it kills it. A quit signal then waits for
// that launch (up to half a minute); a second signal ends the wait: the
// program closes ChatGPT, stops the engine and exits with code 0 while the
// launch is still under way.
struct SignalPair {
  const char* name;
  int first;
  int second;
  // What the program logs once the first signal's quit has begun.
  const char* first_taken;

  friend void PrintTo(const SignalPair& pair, std::ostream* out) { *out << pair.name; }
};

class SecondSignal : public ProgramQuit, public ::testing::WithParamInterface<SignalPair> {};

TEST_P(SecondSignal, EndsTheWaitForALaunchAndExitsAtOnce) {
  const auto& pair = GetParam();
  SpawnOptions users_chatgpt;
  users_chatgpt.program = installed_.chatgpt_folder() / "ChatGPT";
  users_chatgpt.env = chatgpt_cues();
  users_chatgpt.env.emplace_back("FAKE_CHATGPT_SLOW_EXIT_MS", "20000");
  users_chatgpt.env.emplace_back("FAKE_CHATGPT_SECOND_SIGNAL_EXITS", "1");
  auto user = start(users_chatgpt);
  ASSERT_TRUE(user);
  ASSERT_TRUE(eventually([&] { return !qs::test::read_text(chatgpt_starts()).empty(); }));

  start_program();
  const auto pid = static_cast<pid_t>(program_->pid());
  // The restart has begun once the user's ChatGPT is asked to end.
  ASSERT_TRUE(eventually([&] { return !ends().empty(); })) << program_log();
  ASSERT_FALSE(chatgpt_with_port()) << "the launch is still waiting for the old ChatGPT";

  ASSERT_EQ(::kill(pid, pair.first), 0);
  ASSERT_TRUE(eventually([&] { return program_log().find(pair.first_taken) != std::string::npos; })) << program_log();
  ASSERT_EQ(::kill(pid, pair.second), 0);
  const auto second_sent = std::chrono::steady_clock::now();

  EXPECT_EQ(exit_code_within(30s), 0) << program_log();
  // The quit went on while the launch had not returned: no waiting for it.
  EXPECT_NE(program_log().find("received during the quit - going on without waiting"), std::string::npos)
      << program_log();
  EXPECT_NE(program_log().find("ChatGPT's launch has not returned - closing ChatGPT without waiting for it"),
            std::string::npos)
      << "the quit still waited for the launch\n" << program_log();
  // Far sooner than the half minute the wait would have lasted (a loaded
  // machine needs some seconds to close ChatGPT and stop the engine).
  EXPECT_LT(std::chrono::steady_clock::now() - second_sent, 20s) << program_log();
  EXPECT_TRUE(eventually([&] { return chatgpt_pids().empty() && installed_.engine_pids().empty(); }, 20s))
      << program_log();
  (void)user->wait();
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondSignal,
                         ::testing::Values(SignalPair{"TermThenTerm", SIGTERM, SIGTERM,
                                                      "SIGTERM received - closing ChatGPT and stopping the engine"},
                                           SignalPair{"IntThenHup", SIGINT, SIGHUP,
                                                      "quit signal received - closing ChatGPT with Quillshade"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An X server that takes connections and never answers them: a program
// started on it stays in its first moments, opening its display.
class SilentDisplay {
 public:
  SilentDisplay() {
    fs::create_directories("/tmp/.X11-unix");
    for (number_ = 700; fs::exists(socket_path()); ++number_) {
    }
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path().c_str());
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0)
      ADD_FAILURE() << "the silent display could not listen at " << socket_path();
  }
  ~SilentDisplay() {
    for (const int client : clients_) ::close(client);
    ::close(listener_);
    fs::remove(socket_path());
  }
  std::string name() const { return ":" + std::to_string(number_); }

  // Waits for a connection; true once a client is connected.
  bool connected(std::chrono::milliseconds limit) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
    clients_.push_back(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    return clients_.back() >= 0;
  }

 private:
  fs::path socket_path() const { return "/tmp/.X11-unix/X" + std::to_string(number_); }
  int number_ = 700;
  int listener_ = -1;
  std::vector<int> clients_;
};

// A terminate or hang-up in the program's first moments, while it still
// opens its display and long before set-up: it ends with code 0 and has
// started nothing.
class EarlySignal : public ProgramQuit, public ::testing::WithParamInterface<int> {};

TEST_P(EarlySignal, EndsWithCodeZeroAndNothingStarted) {
  const int number = GetParam();
  SilentDisplay silent;
  auto options = program({"--background"});
  for (auto& [name, value] : options.env)
    if (name == "DISPLAY") value = silent.name();
  program_ = start(options);
  ASSERT_TRUE(program_);
  ASSERT_TRUE(silent.connected(20s)) << "the program never opened its display\n" << program_log();
  ASSERT_EQ(::kill(static_cast<pid_t>(program_->pid()), number), 0);
  EXPECT_EQ(exit_code_within(10s), 0) << program_log();
  EXPECT_TRUE(installed_.journal_events("started").empty()) << "an engine was started\n" << program_log();
  EXPECT_TRUE(qs::test::read_text(chatgpt_starts()).empty()) << "ChatGPT was started\n" << program_log();
  EXPECT_TRUE(chatgpt_pids().empty());
  EXPECT_TRUE(installed_.engine_pids().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, EarlySignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sighup"; });

}  // namespace
