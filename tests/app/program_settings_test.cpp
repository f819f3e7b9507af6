// The real program with a settings.json it cannot use. Closing the main
// window makes the first save (it records toldTray): an unreadable file is
// moved aside then, counters and all, instead of being written over; a folder
// in its place makes the save fail with an error record, and the program
// runs on. Each run has an X server of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "framework/x11_desktop.hpp"
#include "own_display.hpp"
#include "platform/process.hpp"
#include "program_home.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qs::platform::ChildProcess;
using qs::platform::SpawnOptions;

bool eventually(const std::function<bool()>& condition) { return qs::test::eventually(condition, 30s, 100ms); }

class ProgramSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
    // The window helpers below talk to the program's display.
    environment_.set("DISPLAY", display_.name().c_str());
  }

  void TearDown() override {
    // TearDown also runs after a failed ASSERT, so the program may never have started or may still
    // be up. An error from try_wait counts as still running, and the kill is followed by a wait so
    // that the process is gone before the members below, its display and home among them, are
    // destroyed.
    if (program_ && !program_->try_wait().value_or(std::nullopt)) (void)program_->kill(), (void)program_->wait();
  }

  fs::path settings() const { return home_.data_folder() / "settings.json"; }
  std::string program_log() const { return home_.program_log(); }

  // Both the long-running program and the later launches are built here, so they share one home
  // and one display; that is how a second launch can reach the first.
  SpawnOptions program(const std::vector<std::string>& args) const {
    auto options = home_.program(QS_PROGRAM, args);
    options.env.emplace_back("DISPLAY", display_.name());
    return options;
  }

  void start_program() {
    auto started = qs::platform::spawn(program({}));
    ASSERT_TRUE(started) << started.error().message;
    program_ = std::move(*started);
    ASSERT_TRUE(eventually([&] { return main_window_visible(); })) << program_log();
  }

  static bool main_window_visible() {
    SpawnOptions search;
    search.program = "/usr/bin/xdotool";
    // The anchors make xdotool match the whole title, so a window called just "Quillshade" does
    // not count as the main window. Empty output means that no such window is mapped.
    search.args = {"search", "--onlyvisible", "--name", "^Quillshade Desktop$"};
    auto done = qs::platform::run_to_completion(search);
    return done && !done->stdout_text.empty();
  }

  // The outer value_or turns a failed query into "no exit code yet", so only a known exit code
  // counts as ended.
  bool running() { return !program_->try_wait().value_or(std::nullopt).has_value(); }

  void quit_and_expect_exit_0() {
    auto second = qs::platform::run_to_completion(program({"--quit"}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->exit_code, 0);
    std::optional<int> code;
    // The lambda stores what it last read in `code`, so the exit code is still at hand after the
    // wait. On a timeout `code` stays empty, and the comparison with 0 below fails as well.
    EXPECT_TRUE(eventually([&] { return (code = program_->try_wait().value_or(std::nullopt)).has_value(); }));
    EXPECT_EQ(code, 0);
  }

  // The order of these members matters: display_ is built from home_.path(), and destruction runs
  // backwards, so the display goes before the home it was given.
  qs::app::testing::ProgramHome home_{"qs-set"};
  qs::app::testing::OwnDisplay display_{home_.path()};
  qs::test::ScopedEnvironment environment_;
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(ProgramSettings, AnUnreadableFileIsMovedAsideWithItsCountersAtTheFirstSave) {
  // This is well-formed JSON; only the null in `review`, where a boolean is expected, makes the
  // file unreadable. The three totals are there to show that nothing of the old content is lost.
  const std::string unreadable = R"({"review": null, "totalRedacted": 500, "totalUnvelmed": 40, "totalPrompts": 90})";
  qs::test::write_text(settings(), unreadable);
  start_program();
  EXPECT_EQ(qs::test::read_text(settings()), unreadable) << "starting writes nothing over it";

  ASSERT_TRUE(qs::fw::test::send_window_manager_close("Quillshade Desktop"));
  // The unreadable text has no toldTray, so finding it proves that a new file now stands under the
  // old name.
  ASSERT_TRUE(eventually([&] {
    return qs::test::read_text(settings()).find(R"("toldTray": true)") != std::string::npos;
  })) << program_log();

  std::vector<fs::path> moved;
  for (const auto& entry : fs::directory_iterator(home_.data_folder()))
    if (entry.path().filename().string().starts_with("settings.json.unreadable-")) moved.push_back(entry.path());
  ASSERT_EQ(moved.size(), 1u);
  // regex_match must cover the whole name: eight digits, a T, six digits and a Z, with nothing
  // after them.
  EXPECT_TRUE(std::regex_match(moved[0].filename().string(),
                               std::regex(R"(settings\.json\.unreadable-\d{8}T\d{6}Z)")))
      << moved[0];
  EXPECT_EQ(qs::test::read_text(moved[0]), unreadable) << "500 / 40 / 90 are still on disk";
  EXPECT_NE(program_log().find(settings().string() + " could not be read, so it was moved to " + moved[0].string() +
                               " before saving: field `review`: invalid type: null, expected a boolean"),
            std::string::npos)
      << program_log();
  quit_and_expect_exit_0();
}

TEST_F(ProgramSettings, AFolderInPlaceOfTheFileFailsTheSaveAloudAndTheProgramRunsOn) {
  // This makes settings.json itself a folder, and one that is not empty, so a file can neither be
  // written to that path nor renamed over it. The log then carries the system's text for that
  // error.
  fs::create_directories(settings() / "kept");
  start_program();

  ASSERT_TRUE(qs::fw::test::send_window_manager_close("Quillshade Desktop"));
  ASSERT_TRUE(eventually([&] {
    return program_log().find("could not save the settings to " + settings().string() + ": Is a directory") !=
           std::string::npos;
  })) << program_log();

  EXPECT_TRUE(running());
  // The inner folder must outlive the failed save: the program may not clear the path to make room
  // for its file.
  EXPECT_TRUE(fs::is_directory(settings() / "kept"));
  // Still answering: a second launch brings the hidden window back.
  auto second = qs::platform::run_to_completion(program({}));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0);
  EXPECT_TRUE(eventually([&] { return main_window_visible(); }));
  quit_and_expect_exit_0();
}

}  // namespace
