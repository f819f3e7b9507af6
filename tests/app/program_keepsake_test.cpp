// The main page in the real program keeps what the user left across a release
// of its page (the window hidden past the release delay, the page's web
// process gone): the onboarding dismissed, the advanced section open with the
// entity form and what was typed in it, and an install of ChatGPT seen while
// no page ran is celebrated on the next show. A new start begins clean.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/x11_desktop.hpp"
#include "installed_program.hpp"
#include "platform/process.hpp"
#include "program_home.hpp"
#include "support/files.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qs::platform::ChildProcess;
using qs::platform::SpawnOptions;

constexpr const char* kTitle = "Quillshade Desktop";
constexpr const char* kReleased = "window main: hidden a while, its page is released";

// A web page's first boot takes over half a minute on a machine whose cores are all busy.
bool eventually(const std::function<bool()>& condition) { return qs::test::eventually(condition, 120s, 100ms); }

std::string run(const std::string& program, std::vector<std::string> args) {
  SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  auto done = qs::platform::run_to_completion(options);
  return done ? done->stdout_text : std::string();
}

std::string xdotool(std::vector<std::string> args) { return run("/usr/bin/xdotool", std::move(args)); }

// The main window's mean brightness from 0 to 1: the onboarding's scrim dims
// the whole page (about 0.6), an open page without it is bright (about 0.87).
double brightness(const std::string& window) {
  const auto text = run("/bin/sh", {"-c", "import -window \"$0\" png:- | convert png:- -format '%[fx:mean]' info:", window});
  return text.empty() ? -1 : std::stod(text);
}
constexpr double kDimmedBelow = 0.75;
// The modal opens and fades in on its own time; a busy machine draws it late.
bool becomes_dimmed(const std::string& window) {
  return eventually([&] { return brightness(window) < kDimmedBelow; });
}

class ProgramKeepsake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page's advanced section (with the entity editor) is on offer.
    qs::test::write_text(installed_.engine_folder() / "fake-engine.json", R"({"managed":true})");
    std::filesystem::create_directories(installed_.chatgpt_folder());
  }
  void TearDown() override { stop(); installed_.kill_engines(); }

  // ChatGPT's folder is on the PATH from the start; the app may appear in it later.
  void start() {
    auto command = installed_.command({});
    for (auto& [name, value] : command.env)
      if (name == "PATH") value = installed_.chatgpt_folder().string() + ":" + value;
    command.env.emplace_back("QUILLSHADE_PAGE_RELEASE_SECONDS", "2");
    auto started = qs::platform::spawn(command);
    ASSERT_TRUE(started) << started.error().message;
    program_ = std::move(*started);
  }
  void stop() {
    if (!program_) return;
    (void)qs::platform::run_to_completion(installed_.command({"--quit"}));
    if (!eventually([&] { return program_->try_wait().value_or(std::nullopt).has_value(); }))
      (void)program_->kill(), (void)program_->wait();
    program_.reset();
  }

  std::string main_window() const {
    auto found = xdotool({"search", "--onlyvisible", "--name", std::string("^") + kTitle + "$"});
    return found.substr(0, found.find('\n'));
  }
  std::size_t features_asked() const { return installed_.requests_to("/desktop/features").size(); }
  std::size_t releases() const {
    std::size_t count = 0;
    const auto log = home_.program_log();
    for (auto at = log.find(kReleased); at != std::string::npos; at = log.find(kReleased, at + 1)) ++count;
    return count;
  }
  bool entity_saved(const std::string& value) const {
    for (const auto& request : installed_.requests_to("/desktop/entities"))
      if (request["body"].get<std::string>().find(value) != std::string::npos) return true;
    return false;
  }

  // Shows the window (a second launch, as the tray's "open" does) and waits
  // until its page has booted and drawn the engine's features.
  std::string show_and_wait() {
    const auto asked = features_asked();
    (void)qs::platform::run_to_completion(installed_.command({}));
    EXPECT_TRUE(eventually([&] { return !main_window().empty() && features_asked() > asked; })) << diagnostics();
    std::this_thread::sleep_for(1500ms);  // the modal's fade-in and the restore
    const auto window = main_window();
    xdotool({"windowfocus", "--sync", window});
    return window;
  }
  // Hides the window (its close button) and waits past the release: no web process is left.
  void hide_past_release() {
    const auto released = releases();
    ASSERT_TRUE(qs::fw::test::send_window_manager_close(kTitle));
    ASSERT_TRUE(eventually([&] { return releases() > released; })) << diagnostics();
    EXPECT_TRUE(eventually([] { return qs::app::testing::processes_running("WebKitWebProcess").empty(); }));
  }

  std::string diagnostics() const { return home_.program_log(); }

  qs::app::testing::ProgramHome home_{"qs-keep"};
  qs::app::testing::InstalledProgram installed_{home_};
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(ProgramKeepsake, WhatTheUserLeftOutlivesAPageReleaseButNotTheProgram) {
  start();
  ASSERT_TRUE(eventually([&] { return !main_window().empty() && features_asked() > 0; })) << diagnostics();
  std::this_thread::sleep_for(1500ms);
  auto window = main_window();
  xdotool({"windowfocus", "--sync", window});
  EXPECT_TRUE(becomes_dimmed(window)) << "no ChatGPT: the onboarding opens";

  // Escape dismisses it; Tab six times reaches "Show advanced settings",
  // Enter opens it, Tab and Enter open the entity form on its value field.
  xdotool({"key", "Escape"});
  std::this_thread::sleep_for(500ms);
  for (int tab = 0; tab < 6; ++tab) xdotool({"key", "Tab"});
  xdotool({"key", "Return"});
  xdotool({"key", "Tab"});
  xdotool({"key", "Return"});
  xdotool({"type", "--delay", "20", "Grace Hopper"});
  EXPECT_TRUE(eventually([&] { return brightness(window) > kDimmedBelow; }));
  EXPECT_FALSE(entity_saved("Grace Hopper"));

  hide_past_release();
  window = show_and_wait();
  EXPECT_GT(brightness(window), kDimmedBelow) << "the dismissed onboarding stays dismissed";
  // The form is open again, with the typed value and the keyboard in it.
  xdotool({"key", "Return"});
  EXPECT_TRUE(eventually([&] { return entity_saved("Grace Hopper"); })) << diagnostics();

  // ChatGPT is installed while no page runs: the next show celebrates it.
  // The program looks at the install again once its 30-second answer is old.
  hide_past_release();
  installed_.install_chatgpt();
  std::this_thread::sleep_for(31s);
  window = show_and_wait();
  EXPECT_TRUE(becomes_dimmed(window)) << "\"detected\" shows";

  // A new start of the program remembers nothing: without ChatGPT the
  // onboarding opens again although it was dismissed before.
  stop();
  std::filesystem::remove(installed_.chatgpt_folder() / "ChatGPT");
  const auto asked = features_asked();
  start();
  ASSERT_TRUE(eventually([&] { return !main_window().empty() && features_asked() > asked; })) << diagnostics();
  EXPECT_TRUE(becomes_dimmed(main_window())) << "a new start begins clean";
}

}  // namespace
