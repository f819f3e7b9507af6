// The real program under Xvfb: start-up flags, the second launch and quitting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "framework/x11_desktop.hpp"
#include "platform/process.hpp"
#include "program_home.hpp"
#include "support/files.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qs::platform::ChildProcess;
using qs::platform::SpawnOptions;

constexpr const char* kStillRunning = "notice: Quillshade is still running";

// The program's windows take their time to come and go.
bool eventually(const std::function<bool()>& condition) { return qs::test::eventually(condition, 20s, 100ms); }

// Each test gets its own home (see ProgramHome).
class ProgramTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The list holds every launch of the test, including second launches that ended long ago;
    // those have an exit code and are skipped. The others are killed and waited for before the
    // home is destroyed.
    for (auto& child : children_)
      if (!child->try_wait().value_or(std::nullopt)) (void)child->kill(), (void)child->wait();
  }

  ChildProcess& start(std::vector<std::string> args) {
    auto child = qs::platform::spawn(home_.program(QS_PROGRAM, args));
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
    children_.push_back(std::move(*child));
    // The reference points at the object owned by the unique_ptr, not into the vector, so `first`
    // stays valid when later launches make the vector grow.
    return *children_.back();
  }

  static std::optional<int> exit_within(ChildProcess& child, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // The condition asks whether there is a code, not whether it is nonzero, so an exit with 0
      // ends the loop too. At the limit the answer is empty, which differs from 0, so
      // EXPECT_EQ(..., 0) fails for a program that hangs.
      if (auto code = child.try_wait().value_or(std::nullopt)) return code;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // Windows of the main page: all of them, or only the mapped ones.
  static std::string windows_named(const std::string& name, bool only_visible) {
    SpawnOptions options;
    options.program = "/usr/bin/xdotool";
    options.args = {"search"};
    if (only_visible) options.args.push_back("--onlyvisible");
    // With the anchors "Quillshade" and "Quillshade Desktop" are two separate searches; without
    // them the search for the tray notice would also find the main window.
    options.args.insert(options.args.end(), {"--name", "^" + name + "$"});
    auto done = qs::platform::run_to_completion(options);
    return done ? done->stdout_text : std::string();
  }

  fs::path data_folder() const { return home_.data_folder(); }
  std::string program_log() const { return home_.program_log(); }

  qs::app::testing::ProgramHome home_{"qs-smoke"};
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

TEST_F(ProgramTest, QuitOnAFirstLaunchEndsAtOnceAndTouchesNothing) {
  // The second pair shows that --background does not keep the program alive when --quit is given
  // too. Both rounds use the same home, so the checks after the second one cover what either
  // launch left behind.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--quit"}, {"--background", "--quit"}}) {
    auto& child = start(args);
    EXPECT_EQ(exit_within(child, 30s), 0);
    EXPECT_FALSE(fs::exists(data_folder() / "settings.json"));
    EXPECT_FALSE(fs::exists(home_.path() / "config" / "autostart"));
    EXPECT_FALSE(fs::exists(data_folder() / "webview")) << "the page engine made its folders";
  }
}

TEST_F(ProgramTest, BackgroundStartKeepsTheWindowHiddenUntilASecondLaunchShowsIt) {
  auto& first = start({"--background"});
  ASSERT_TRUE(eventually([&] { return fs::exists(data_folder() / "settings.json"); }))
      << program_log();
  // The search without --onlyvisible finds the window although it is not mapped. This must come
  // first, or the check for no visible window would pass simply because there was no window yet.
  ASSERT_TRUE(eventually([&] { return !windows_named("Quillshade Desktop", false).empty(); }));
  // That something does not happen cannot be waited for, so a window shown by mistake gets half a
  // second to appear.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(windows_named("Quillshade Desktop", true).empty());

  // Flags that only look like ours are not "--quit": the second launch shows the window.
  auto& second = start({"--QUIT", "--quit=1"});
  EXPECT_EQ(exit_within(second, 30s), 0);
  EXPECT_TRUE(eventually([&] { return !windows_named("Quillshade Desktop", true).empty(); }));
  // No exit code means that the first program took the request and kept running; only the second
  // process ended.
  EXPECT_FALSE(first.try_wait().value_or(std::nullopt).has_value());

  auto& third = start({"--quit"});
  EXPECT_EQ(exit_within(third, 30s), 0);
  // The launch with --quit ends by itself with 0, and the program it spoke to must then end with 0
  // as well.
  EXPECT_EQ(exit_within(first, 30s), 0);
  EXPECT_NE(program_log().find("--quit from a second launch - quitting"), std::string::npos) << program_log();
}

TEST_F(ProgramTest, AFirstStartWritesTheDefaultsAndTheLoginEntry) {
  auto& first = start({"--background"});
  // The settings, the key and the login entry are each waited for, and --quit is sent only
  // afterwards, so that quitting cannot cut the first start short.
  ASSERT_TRUE(eventually([&] { return fs::exists(data_folder() / "settings.json"); }));
  EXPECT_TRUE(eventually([&] { return fs::exists(data_folder() / "storage.key"); }));
  EXPECT_TRUE(eventually([&] { return fs::exists(home_.path() / "config" / "autostart"); }));
  auto& quitter = start({"--quit"});
  EXPECT_EQ(exit_within(quitter, 30s), 0);
  EXPECT_EQ(exit_within(first, 30s), 0);
}

TEST_F(ProgramTest, ClosingTheMainWindowHidesItAndTellsAboutTheTrayOnce) {
  const auto notices = [&] {
    std::size_t count = 0;
    const auto log = program_log();
    // Each search starts one past the last hit, so every occurrence in the log is counted once.
    for (auto at = log.find(kStillRunning); at != std::string::npos; at = log.find(kStillRunning, at + 1)) ++count;
    return count;
  };
  const auto shown = [&] { return !windows_named("Quillshade Desktop", true).empty(); };
  auto& first = start({});
  ASSERT_TRUE(eventually(shown)) << program_log();

  ASSERT_TRUE(qs::fw::test::send_window_manager_close("Quillshade Desktop"));
  EXPECT_TRUE(eventually([&] { return !shown(); }));
  EXPECT_TRUE(eventually([&] { return !windows_named("Quillshade", true).empty(); })) << "the tray notice shows";
  // The last part of this test relies on this save: the later run learns only from settings.json
  // that the user was told.
  EXPECT_TRUE(eventually([&] {
    return qs::test::read_text(data_folder() / "settings.json").find(R"("toldTray": true)") != std::string::npos;
  }));
  EXPECT_EQ(notices(), 1u) << program_log();

  // The window is kept, hidden, and a second launch brings it back.
  EXPECT_FALSE(windows_named("Quillshade Desktop", false).empty());
  auto& second = start({});
  EXPECT_EQ(exit_within(second, 30s), 0);
  EXPECT_TRUE(eventually(shown));
  // The second launch ended with 0 while the first has no exit code, so the window that came back
  // belongs to the first program.
  EXPECT_FALSE(first.try_wait().value_or(std::nullopt).has_value());

  // A second close only hides: the notice comes once.
  ASSERT_TRUE(qs::fw::test::send_window_manager_close("Quillshade Desktop"));
  EXPECT_TRUE(eventually([&] { return !shown(); }));
  EXPECT_EQ(notices(), 1u) << program_log();

  // So does a close in a later run: the settings remember that the user was told.
  auto& quitter = start({"--quit"});
  EXPECT_EQ(exit_within(quitter, 30s), 0);
  // The first program must be gone before the next start; otherwise that launch would only bring
  // back the running program's window and end, and no later run would be tested.
  EXPECT_EQ(exit_within(first, 30s), 0);
  start({});
  ASSERT_TRUE(eventually(shown)) << program_log();
  ASSERT_TRUE(qs::fw::test::send_window_manager_close("Quillshade Desktop"));
  EXPECT_TRUE(eventually([&] { return !shown(); }));
  // The log must still hold the notice of the first run, so a count of 1 here means that the later
  // run added none.
  EXPECT_EQ(notices(), 1u) << program_log();
}

}  // namespace
