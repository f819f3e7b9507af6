// End to end on the real clock: the supervisor with the Linux platform, the
// fake ChatGPT found as "ChatGPT" on PATH, imitators and foreign servers as
// real processes, and the engine on loopback. These start and end ChatGPT's
// processes, so they run one at a time (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "chatgpt/watcher.hpp"
#include "local_peers.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/process.hpp"
#include "recorders.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/ports.hpp"
#include "support/waiting.hpp"

extern char** environ;

namespace qs::chatgpt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChatGptLog;
using testing::NodeProcess;
using testing::NoticeRecorder;
using testing::PortServer;
using Level = spdlog::level::level_enum;

bool ipv6_port_open(std::uint16_t port) { return net::port_open("::1", port, std::chrono::milliseconds(300)); }

// The real clock, except that the watcher's 3-second pause between passes is
// left to the test, which runs the passes itself.
class RealClockWithoutPause final : public Clock {
 public:
  Monotonic::time_point now() const override { return Monotonic::now(); }
  Wall::time_point wall_now() const override { return Wall::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    if (duration < WATCH_INTERVAL) std::this_thread::sleep_for(duration);
  }
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "ChatGPT" the Linux platform finds on PATH.
    testing::install_fake_chatgpt(folder_);
    const char* path = std::getenv("PATH");
    environment_.set("PATH", folder_.string() + ":" + (path ? path : ""));
    environment_.set("FAKE_CHATGPT_RECORD", record_file());

    engine.on("/health", std::string(R"({"ready":true})"));
    engine.on("/cdp-status", std::string(R"({"connected":true,"injectVersion":"e2e"})"));
    ASSERT_TRUE(engine.start());

    platform = std::make_shared<platform::LinuxPlatform>(platform::LinuxPlatformOptions{.autostart_folder = folder_});
    // Who is ChatGPT is the platform's answer, by executable.
    supervisor = new_chatgpt_supervisor(platform, {.clock = std::make_shared<RealClockWithoutPause>(),
                                                   .endpoints = {.debug_port = debug_port, .sidecar_port = engine.port()}});
    supervisor->set_notifier(notices.notifier());
  }

  void TearDown() override {
    platform::signal_chatgpt_trees(SIGKILL);
    for (auto& child : children_) {
      (void)child->kill();
      (void)child->wait();
    }
  }

  std::string record_file() const { return (folder_ / "starts").string(); }
  // The command lines the fake ChatGPT was started with, one per start.
  std::vector<std::string> starts() const {
    std::vector<std::string> lines;
    std::ifstream in(record_file());
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }
  std::string debug_argument() const { return "--remote-debugging-port=" + std::to_string(debug_port); }

  // ChatGPT as the user starts it: without the debugging port, or with it.
  void user_starts_chatgpt(std::vector<std::string> args = {}) {
    const auto before = starts().size();
    children_.push_back(start(folder_ / "ChatGPT", std::move(args)));
    for (int i = 0; i < 400 && starts().size() == before; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(platform->chatgpt_running());
  }

  // A program that carries ChatGPT's name but runs from another folder.
  platform::ChildProcess& imitator_on_debug_port() {
    const auto copy = temp_.path() / "elsewhere";
    fs::create_directories(copy);
    testing::install_fake_chatgpt(copy);
    children_.push_back(start(copy / "ChatGPT", {debug_argument()}, {"FAKE_CHATGPT_RECORD"}));
    EXPECT_TRUE(testing::wait_for_port(debug_port, true));
    return *children_.back();
  }

  static std::unique_ptr<platform::ChildProcess> start(const fs::path& program, std::vector<std::string> args,
                                                       std::vector<std::string> env_removed = {}) {
    auto child = platform::spawn({.program = program,
                                  .args = std::move(args),
                                  .env_removed = std::move(env_removed),
                                  .stdout_mode = platform::OutputMode::Inherit,
                                  .stderr_mode = platform::OutputMode::Inherit});
    if (!child) throw std::runtime_error(child.error().message);
    return std::move(*child);
  }

  static bool alive(platform::ChildProcess& child) {
    const auto ended = child.try_wait();
    return ended && !ended->has_value();
  }

  static std::string process_name(std::uint32_t pid) {
    return test::read_text("/proc/" + std::to_string(pid) + "/comm");
  }

  void pass() { chatgpt_watcher_pass(events_sink_, *supervisor); }
  std::string last_status() const { return last_status_; }

  test::TempFolder temp_{"qs-chatgpt"};
  const fs::path folder_ = temp_.path();
  // PATH and the fake's cues, each put back after the test.
  test::ScopedEnvironment environment_;
  std::vector<std::unique_ptr<platform::ChildProcess>> children_;
  const std::uint16_t debug_port = test::unused_port();
  PortServer engine{test::unused_port()};
  ChatGptLog logs;
  NoticeRecorder notices;
  std::shared_ptr<platform::LinuxPlatform> platform;
  std::shared_ptr<ChatGptSupervisor> supervisor;
  std::string last_status_;
  EventSink events_sink_ = [this](std::string_view, const nlohmann::ordered_json& payload) {
    last_status_ = payload.dump();
  };
};

TEST_F(EndToEnd, OpensChatGptWithItsPortAndTheEngineAttachesToTheLatePage) {
  environment_.set("FAKE_CHATGPT_PAGE_DELAY_MS", "1500");
  supervisor->relaunch_with_debug_port(true);  // the watcher's first step
  EXPECT_EQ(starts(), std::vector{debug_argument()});
  EXPECT_EQ(notices.kinds(), std::vector{NoticeKind::Opening});
  EXPECT_EQ(supervisor->try_lock_backoff().value()->attempt, 0u);
  pass();
  EXPECT_EQ(last_status(), R"({"installed":true,"running":true,"cdpReady":true,"portBlocked":false})");
  EXPECT_EQ(starts().size(), 1u) << "an attached ChatGPT is left alone";
}

// Whether the platform still catches the short-lived process running decides
// which failure it is: a failed launch, or a ChatGPT without its port. Either
// way it is one failed attempt with the first delay.
TEST_F(EndToEnd, AChatGptThatExitsAtOnceIsAFailedAttempt) {
  environment_.set("FAKE_CHATGPT_EXIT_AT_ONCE", "1");
  supervisor->relaunch_with_debug_port(true);
  const auto backoff = *supervisor->try_lock_backoff().value();
  EXPECT_EQ(backoff.attempt, 1u);
  ASSERT_TRUE(backoff.next_try);
  const auto delay = *backoff.next_try - Clock::Monotonic::now();
  EXPECT_GT(delay, 20s);
  EXPECT_LE(delay, 30s);
  EXPECT_FALSE(platform->chatgpt_running());
  EXPECT_TRUE(logs.has(Level::warn, "relaunch ChatGPT failed: " + (folder_ / "ChatGPT").string() +
                                        " did not stay running") ||
              logs.has(Level::warn, "ChatGPT did not expose the debug port (attempt 1); next try in 30s"));
  EXPECT_EQ(notices.kinds(), std::vector{NoticeKind::Opening});
}

// ChatGPT holding its own port without a page is ChatGPT without a page,
// never a foreign program: it stays open and the back-off counts the attempt.
TEST_F(EndToEnd, AChatGptThatListsNoPageIsNeverTakenForAForeignProgram) {
  environment_.set("FAKE_CHATGPT_NO_PAGE", "1");
  supervisor->relaunch_with_debug_port(true);
  EXPECT_FALSE(logs.has(Level::info, "debug port is not ChatGPT's page; closing ChatGPT"));
  EXPECT_TRUE(logs.has(Level::warn, "ChatGPT did not expose the debug port (attempt 1); next try in 30s"));
  EXPECT_TRUE(platform->chatgpt_running());
  EXPECT_FALSE(supervisor->port_blocked());
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(EndToEnd, AReloadingPageIsLeftAlone) {
  environment_.set("FAKE_CHATGPT_RELOAD_AT_MS", "2500");
  environment_.set("FAKE_CHATGPT_RELOAD_FOR_MS", "3000");
  supervisor->relaunch_with_debug_port(true);
  pass();  // attached: the page is seen
  const Endpoints endpoints = supervisor->endpoints();
  for (int i = 0; i < 200 && chatgpt_page_on_debug_port(endpoints); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(chatgpt_page_on_debug_port(endpoints));
  pass();
  EXPECT_TRUE(logs.has(Level::debug, "ChatGPT is reloading its page - leaving the process alone"));
  EXPECT_EQ(starts().size(), 1u);
}

// The whole conflict: another program takes the port (and imitates ChatGPT's
// page), ChatGPT is closed; once the port is free it is reopened with it and
// the engine attaches; when the user then quits ChatGPT it stays closed.
TEST_F(EndToEnd, ForeignListenerClosesChatGptUntilThePortIsFreeAgain) {
  user_starts_chatgpt();
  auto foreign = std::make_unique<NodeProcess>("foreign_debug_port.mjs",
                                               std::vector<std::string>{std::to_string(debug_port)},
                                               std::vector<std::pair<std::string, std::string>>{
                                                   {"FOREIGN_TARGETS", testing::targets_json(true)}});
  ASSERT_TRUE(testing::wait_for_port(debug_port, true));

  pass();
  EXPECT_FALSE(platform->chatgpt_running());
  EXPECT_EQ(notices.kinds(), std::vector{NoticeKind::ClosedPortBusy});
  EXPECT_EQ(last_status(), R"({"installed":true,"running":false,"cdpReady":false,"portBlocked":true})");
  pass();
  EXPECT_TRUE(starts().size() == 1u) << "nothing starts while the port is held";

  foreign.reset();
  ASSERT_TRUE(testing::wait_for_port(debug_port, false));
  pass();
  EXPECT_TRUE(logs.has(Level::info, "port " + std::to_string(debug_port) + " is free again - starting ChatGPT with it"));
  EXPECT_EQ(notices.kinds(),
            (std::vector{NoticeKind::ClosedPortBusy, NoticeKind::Reopening, NoticeKind::Connected}));
  EXPECT_EQ(starts().back(), debug_argument());
  EXPECT_EQ(last_status(), R"({"installed":true,"running":true,"cdpReady":true,"portBlocked":false})");

  platform->close_chatgpt();  // the user quits ChatGPT
  pass();
  pass();
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_EQ(last_status(), R"({"installed":true,"running":false,"cdpReady":false,"portBlocked":false})");
}

// A program that names itself ChatGPT, started from another folder, is not
// ChatGPT: its page is never trusted, the real app is not reopened onto it,
// and quitting does not close it.
TEST_F(EndToEnd, AnImitatorNamedChatGptFromAnotherFolderIsForeign) {
  auto& imitator = imitator_on_debug_port();
  ASSERT_EQ(process_name(imitator.pid()), "ChatGPT\n") << "it carries the name";
  const auto endpoints = supervisor->endpoints();
  EXPECT_FALSE(platform->chatgpt_running());
  EXPECT_FALSE(chatgpt_page_on_debug_port(endpoints)) << "its app:// page is not ChatGPT's";
  EXPECT_TRUE(debug_port_foreign(endpoints));

  supervisor->relaunch_with_debug_port(true);
  EXPECT_TRUE(supervisor->port_blocked());
  EXPECT_TRUE(logs.has(Level::warn, "port " + std::to_string(debug_port) +
                                        " is held by another program - keeping ChatGPT closed until it is free"));
  EXPECT_TRUE(starts().empty()) << "nothing was launched onto the taken port";

  supervisor->close_chatgpt_on_quit();
  EXPECT_TRUE(alive(imitator)) << "only ChatGPT itself is closed";
}

// Slow answers come from ChatGPT itself: the port is not foreign and ChatGPT
// is not closed, however long "/json/list" takes.
TEST_F(EndToEnd, AChatGptAnsweringIn1200MsIsNotClosed) {
  environment_.set("FAKE_CHATGPT_LIST_DELAY_MS", "1200");
  user_starts_chatgpt({debug_argument()});
  ASSERT_TRUE(testing::wait_for_port(debug_port, true));
  const auto endpoints = supervisor->endpoints();
  EXPECT_FALSE(chatgpt_page_on_debug_port(endpoints)) << "the 1 s probe gives up first";
  EXPECT_FALSE(debug_port_foreign(endpoints));

  // No restart is due, so the pass can only close ChatGPT or leave it.
  supervisor->try_lock_backoff().value()->next_try = Clock::Monotonic::now() + 1h;
  pass();
  EXPECT_TRUE(alive(*children_.back()));
  EXPECT_FALSE(supervisor->port_blocked());
  EXPECT_TRUE(notices.kinds().empty());
  EXPECT_EQ(starts().size(), 1u);
}

// Node's program file at the path: linked where the file system allows, copied otherwise.
void place_node(const fs::path& path) {
  const auto node = fs::canonical(test::find_on_path("node").value());
  std::error_code error;
  fs::create_hard_link(node, path, error);
  if (error) fs::copy_file(node, path);
}

std::string executable_link(pid_t pid) { return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string(); }

// An update replaces ChatGPT's files on disk while it runs; the kernel then
// marks its executable " (deleted)". It is still ChatGPT: its port is not
// foreign, and quitting closes it. (ChatGPT here is a script: its process
// runs the interpreter, which is the file replaced.)
TEST_F(EndToEnd, AChatGptWhoseFileWasReplacedWhileItRunsIsStillChatGpt) {
  const auto node = folder_ / "node";
  place_node(node);
  testing::install_fake_chatgpt(folder_, node);
  user_starts_chatgpt({debug_argument()});
  ASSERT_TRUE(testing::wait_for_port(debug_port, true));
  const auto pid = children_.back()->pid();

  // The update: another file takes the name (any file does here).
  test::write_text(folder_ / "node.new", "#!/bin/sh\n", fs::perms::owner_all);
  fs::rename(folder_ / "node.new", node);
  ASSERT_EQ(executable_link(pid), node.string() + " (deleted)");

  EXPECT_TRUE(platform->is_chatgpt_process(static_cast<std::uint32_t>(pid)));
  EXPECT_TRUE(platform->chatgpt_running());
  const auto endpoints = supervisor->endpoints();
  EXPECT_TRUE(chatgpt_page_on_debug_port(endpoints));
  EXPECT_FALSE(debug_port_foreign(endpoints));
  supervisor->close_chatgpt_on_quit();
  // The close returns once the process no longer runs ChatGPT; its last
  // threads may still be ending then, so its end is waited for.
  EXPECT_TRUE(children_.back()->wait_tree(std::chrono::seconds(20))) << "quitting did not close ChatGPT";
}

// A file really named so ("node (deleted)") is no replaced ChatGPT: a
// program run from it is someone else, even with ChatGPT's script.
TEST_F(EndToEnd, AFileNamedLikeAReplacedOneIsNotChatGpt) {
  const auto node = folder_ / "node";
  const auto named_deleted = folder_ / "node (deleted)";
  place_node(node);
  place_node(named_deleted);
  testing::install_fake_chatgpt(folder_, node);
  children_.push_back(start(named_deleted, {(folder_ / "ChatGPT").string(), debug_argument()}));
  ASSERT_TRUE(testing::wait_for_port(debug_port, true));
  const auto pid = children_.back()->pid();
  ASSERT_EQ(executable_link(pid), named_deleted.string());
  EXPECT_FALSE(platform->is_chatgpt_process(static_cast<std::uint32_t>(pid)));
  EXPECT_FALSE(platform->chatgpt_running());
  EXPECT_TRUE(debug_port_foreign(supervisor->endpoints()));
}

// Only the listener that takes connections to 127.0.0.1 matters: a foreign
// IPv6-only one beside ChatGPT's changes nothing. ChatGPT listening on a
// dual-stack address is ChatGPT all the same.
TEST_F(EndToEnd, OnlyTheListenerThatAcceptedOurConnectionCounts) {
  for (const char* host : {"127.0.0.1", "::"}) {
    SCOPED_TRACE(host);
    environment_.set("FAKE_CHATGPT_HOST", host);
    user_starts_chatgpt({debug_argument()});
    ASSERT_TRUE(testing::wait_for_port(debug_port, true));
    std::unique_ptr<NodeProcess> foreign;
    if (std::string(host) == "127.0.0.1") {
      foreign = std::make_unique<NodeProcess>(
          "foreign_debug_port.mjs", std::vector<std::string>{std::to_string(debug_port)},
          std::vector<std::pair<std::string, std::string>>{{"FOREIGN_HOST", "::"}, {"FOREIGN_IPV6_ONLY", "1"}});
      ASSERT_TRUE(test::eventually([&] { return ipv6_port_open(debug_port); }, 20s));
    }
    const auto endpoints = supervisor->endpoints();
    EXPECT_TRUE(chatgpt_page_on_debug_port(endpoints));
    EXPECT_FALSE(debug_port_foreign(endpoints));
    pass();
    EXPECT_EQ(last_status(), R"({"installed":true,"running":true,"cdpReady":true,"portBlocked":false})");
    EXPECT_TRUE(notices.kinds().empty());
    platform::signal_chatgpt_trees(SIGKILL);
    ASSERT_TRUE(testing::wait_for_port(debug_port, false));
  }
}

}  // namespace
}  // namespace qs::chatgpt
