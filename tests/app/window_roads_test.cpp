// The roads of the main window and the tray in the real program: the
// application `run` assembles, with the program's own set-up, driven through
// the tray icon's handlers and the windows' close requests (program_driver).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "chatgpt/local_peers.hpp"
#include "framework/child_process.hpp"
#include "framework/x11_desktop.hpp"
#include "platform/linux/linux_platform.hpp"
#include "program_home.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/json_lines.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qs::fw::test::ChildProcess;

constexpr auto kPatience = 30s;
constexpr const char* kStillRunning = "notice: Quillshade is still running";

bool eventually(const std::function<bool()>& condition) { return qs::test::eventually(condition, kPatience, 50ms); }

class RealProgram : public ::testing::Test {
 protected:
  // Starts the driver; answers its first line (the windows once set-up is done).
  std::string start(const std::vector<std::string>& args, fs::path program = QS_PROGRAM_DRIVER,
                    std::vector<std::pair<std::string, std::string>> extra_env = {}) {
    auto env = home_.environment();
    for (auto& [name, value] : extra_env) {
      std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
      env.emplace_back(name, value);
    }
    driver_ = std::make_unique<ChildProcess>(program, args, env);
    return next_line();
  }

  std::string next_line() {
    auto line = driver_->read_line(kPatience);
    return line ? *line : "(no answer) " + driver_->standard_error();
  }

  // Sends one command; answers the windows line that follows it.
  std::string command(const std::string& line) {
    if (!driver_->write_line(line)) return "(not sent)";
    return next_line();
  }

  std::string program_log() const { return driver_ ? driver_->standard_error() : std::string(); }
  std::size_t still_running_notices() const {
    std::size_t count = 0;
    const auto log = program_log();
    for (auto at = log.find(kStillRunning); at != std::string::npos; at = log.find(kStillRunning, at + 1)) ++count;
    return count;
  }
  std::string settings() const { return qs::test::read_text(home_.data_folder() / "settings.json"); }

  // The driver installed with the fake engine beside it; answers the driver's path.
  fs::path install_with_fake_engine() const {
    const auto program = home_.path() / "bin" / "program_driver";
    fs::create_directories(engine_folder());
    fs::copy_file(QS_PROGRAM_DRIVER, program);
    qs::test::write_text(engine_folder() / "server.mjs",
                         std::string("import '") + QS_TESTS_DIR + "/fakes/fake_engine.mjs';\n");
    return program;
  }
  fs::path engine_folder() const { return home_.path() / "bin" / "sidecar"; }
  // How often the engine was asked for its features: the page asks when it boots.
  std::size_t features_requests() const {
    std::size_t count = 0;
    for (const auto& entry : qs::test::read_json_lines(engine_folder() / "fake-engine.jsonl"))
      if (entry.value("event", "") == "request" && entry.value("path", "") == "/desktop/features") ++count;
    return count;
  }

  qs::app::testing::ProgramHome home_{"qs-roads"};
  std::unique_ptr<ChildProcess> driver_;
};

TEST_F(RealProgram, ALeftReleaseOnTheTrayTogglesTheMainWindowAndNothingElseDoes) {
  ASSERT_EQ(start({}), "windows main:shown");
  struct Step {
    const char* action;
    const char* windows;
  };
  const Step steps[] = {
      {"tray left down", "windows main:shown"},
      {"tray left up", "windows main:hidden"},
      {"tray left up", "windows main:shown"},
      // A double click is a press, a release, a press, the double click and a release.
      {"tray left down", "windows main:shown"},
      {"tray left up", "windows main:hidden"},
      {"tray left down", "windows main:hidden"},
      {"tray left double", "windows main:hidden"},
      {"tray left up", "windows main:shown"},
      // The right button opens the menu, the framework's own doing; the middle one does nothing.
      {"tray right down", "windows main:shown"},
      {"tray right up", "windows main:shown"},
      {"tray right double", "windows main:shown"},
      {"tray middle up", "windows main:shown"},
      {"tray enter", "windows main:shown"},
      {"tray move", "windows main:shown"},
      {"tray leave", "windows main:shown"},
      {"tray left up", "windows main:hidden"},
      {"tray right up", "windows main:hidden"},
      {"tray middle up", "windows main:hidden"},
      {"menu nothing-of-ours", "windows main:hidden"},
  };
  for (const auto& step : steps) EXPECT_EQ(command(step.action), step.windows) << step.action;
}

TEST_F(RealProgram, OpenFromTheTrayMenuShowsAndFocusesTheMainWindow) {
  ASSERT_EQ(start({"--background"}), "windows main:hidden");
  EXPECT_EQ(command("menu open"), "windows main:shown");
  EXPECT_TRUE(eventually([] { return qs::fw::test::focused_window_title() == "Quillshade Desktop"; }));

  // Already shown, but the focus is elsewhere (once the window's own focus request has settled).
  ASSERT_TRUE(eventually([] {
    return qs::fw::test::focus_root_window() && qs::fw::test::focused_window_title() != "Quillshade Desktop";
  }));
  EXPECT_EQ(command("menu open"), "windows main:shown");
  EXPECT_TRUE(eventually([] { return qs::fw::test::focused_window_title() == "Quillshade Desktop"; }));
}

TEST_F(RealProgram, OpenFromTheTrayMenuBootsThePageAgainAfterTheHiddenWindowLetItGo) {
  const auto program = install_with_fake_engine();
  ASSERT_EQ(start({"--background"}, program, {{"QUILLSHADE_PAGE_RELEASE_SECONDS", "1"}}), "windows main:hidden");
  EXPECT_EQ(command("menu open"), "windows main:shown");
  ASSERT_TRUE(eventually([&] { return features_requests() > 0; })) << program_log();

  // The first close also tells about the tray in a notice of its own.
  EXPECT_TRUE(command("close main").starts_with("windows main:hidden"));
  ASSERT_TRUE(eventually([&] {
    return program_log().find("window main: hidden a while, its page is released") != std::string::npos;
  })) << program_log();
  const auto asked_before = features_requests();

  EXPECT_TRUE(command("menu open").starts_with("windows main:shown"));
  EXPECT_TRUE(eventually([&] { return features_requests() > asked_before; })) << program_log();
}

TEST_F(RealProgram, ACloseBeforeSetUpOnlyHidesTheMainWindow) {
  // The driver shows the main window, then asks it to close before set-up registers Backend.
  ASSERT_EQ(start({"--background", "--close-before-setup"}), "before set-up: windows main:hidden");
  ASSERT_EQ(next_line(), "windows main:hidden");
  EXPECT_EQ(still_running_notices(), 0u) << program_log();
  EXPECT_NE(settings().find(R"("toldTray": false)"), std::string::npos) << settings();

  // Once set-up is done, the first close tells about the tray.
  EXPECT_EQ(command("tray left up"), "windows main:shown");
  EXPECT_EQ(command("close main"), "windows main:hidden");
  EXPECT_TRUE(eventually([&] { return command("windows") == "windows main:hidden notice-0:shown"; }));
  EXPECT_EQ(still_running_notices(), 1u) << program_log();
}

TEST_F(RealProgram, ACloseWhileTheSessionEndsIsNotCaught) {
  ASSERT_EQ(start({}), "windows main:shown");
  EXPECT_EQ(command("session-ending"), "windows main:shown");
  ASSERT_TRUE(driver_->write_line("close main"));
  // The window closes; without a window the application ends, and the
  // session-end road ends the program at once.
  EXPECT_EQ(driver_->wait(kPatience), 0) << program_log();
  EXPECT_EQ(still_running_notices(), 0u) << program_log();
  EXPECT_NE(settings().find(R"("toldTray": false)"), std::string::npos) << settings();
}

TEST_F(RealProgram, QuitFromTheTrayMenuClosesChatGptStopsTheEngineAndEnds) {
  // An installed program, and the fake ChatGPT on PATH, which the program opens at start.
  const auto program = install_with_fake_engine();
  const auto engine_script = engine_folder() / "server.mjs";
  qs::chatgpt::testing::install_fake_chatgpt(home_.path() / "chatgpt");

  ASSERT_EQ(start({"--background"}, program,
                  {{"PATH", (home_.path() / "chatgpt").string() + ":/usr/bin:/bin"}}),
            "windows main:hidden");
  // ChatGPT is the executable on PATH: the test looks for the program's.
  qs::test::ScopedEnvironment path("PATH", (home_.path() / "chatgpt").string() + ":/usr/bin:/bin");
  qs::platform::LinuxPlatform platform;
  ASSERT_TRUE(eventually([&] { return platform.chatgpt_running(); })) << program_log();
  ASSERT_TRUE(eventually([&] { return !qs::app::testing::processes_running(engine_script).empty(); }))
      << program_log();

  ASSERT_TRUE(driver_->write_line("menu quit"));
  EXPECT_EQ(driver_->wait(kPatience), 0) << program_log();
  EXPECT_NE(program_log().find("Quillshade is quitting - closing ChatGPT so it cannot run without Quillshade"),
            std::string::npos)
      << program_log();
  EXPECT_TRUE(eventually([&] { return !platform.chatgpt_running(); }));
  EXPECT_TRUE(eventually([&] { return qs::app::testing::processes_running(engine_script).empty(); }));
}

}  // namespace
