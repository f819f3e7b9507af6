// The main page in the real program's window (WebKitGTK under Xvfb) with the
// fake engine: the page starts without a console error, and the Protect switch
// works from the keyboard all the way to settings.json and the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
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

bool eventually(const std::function<bool()>& condition) { return qs::test::eventually(condition, 30s, 100ms); }

std::string xdotool(std::vector<std::string> args) {
  SpawnOptions options;
  options.program = "/usr/bin/xdotool";
  options.args = std::move(args);
  auto done = qs::platform::run_to_completion(options);
  return done ? done->stdout_text : std::string();
}

// WebKit writes a page's console messages to standard error, errors as
// "CONSOLE ERROR ..." (console.error) or "CONSOLE JS ERROR ..." (uncaught),
// after the script's address when it knows it.
std::vector<std::string> page_errors(const std::string& output) {
  static const std::regex error_line(R"(CONSOLE( [A-Z]+)? ERROR )");
  std::vector<std::string> errors;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, error_line)) errors.push_back(line);
  return errors;
}

// Warnings the same way: "CONSOLE OTHER WARN ...", "CONSOLE JS WARN ...".
std::vector<std::string> page_warnings(const std::string& output) {
  static const std::regex warning_line(R"(CONSOLE( [A-Z]+)? WARN)");
  std::vector<std::string> warnings;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, warning_line)) warnings.push_back(line);
  return warnings;
}

// The names of a process's threads, as the kernel shows them.
std::multiset<std::string> thread_names(int pid) {
  std::multiset<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    auto name = qs::test::read_text(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  return names;
}

class ProgramPage : public ::testing::Test {
 protected:
  void TearDown() override {
    if (program_ && !program_->try_wait().value_or(std::nullopt)) (void)program_->kill(), (void)program_->wait();
    installed_.kill_engines();
  }

  std::string main_window() const {
    auto found = xdotool({"search", "--onlyvisible", "--name", "^Quillshade Desktop$"});
    return found.substr(0, found.find('\n'));
  }

  bool engine_got_switches(const std::string& body) const {
    for (const auto& request : installed_.requests_to("/cdp-config"))
      if (json::parse(request["body"].get<std::string>()) == json::parse(body)) return true;
    return false;
  }

  std::string diagnostics() const { return home_.program_log(); }

  qs::app::testing::ProgramHome home_{"qs-page"};
  qs::app::testing::InstalledProgram installed_{home_};
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(ProgramPage, StartsCleanAndProtectFollowsTheKeyboard) {
  auto started = qs::platform::spawn(installed_.command({}));
  ASSERT_TRUE(started) << started.error().message;
  program_ = std::move(*started);

  ASSERT_TRUE(eventually([&] { return !main_window().empty(); })) << diagnostics();
  // The page has read the state and subscribed when it asks for the engine's features.
  ASSERT_TRUE(eventually([&] { return !installed_.requests_to("/desktop/features").empty(); })) << diagnostics();
  ASSERT_TRUE(eventually([&] { return engine_got_switches(R"({"enabled":true,"remember":true,"review":true})"); }))
      << diagnostics();

  // No ChatGPT here: the onboarding modal holds the focus. Escape waves it
  // away, Tab reaches the Protect switch (the page's first control), Space flips it.
  const auto window = main_window();
  xdotool({"windowfocus", "--sync", window});
  xdotool({"key", "Escape"});
  // The modal fades out, then hands the focus back to the top of the page.
  std::this_thread::sleep_for(500ms);
  xdotool({"key", "Tab"});
  xdotool({"key", "space"});

  EXPECT_TRUE(eventually([&] {
    return qs::test::read_text(installed_.settings_path()).find(R"("enabled": false)") != std::string::npos;
  })) << diagnostics();
  EXPECT_TRUE(eventually([&] { return engine_got_switches(R"({"enabled":false,"remember":true,"review":true})"); }))
      << diagnostics();

  // Let a few engine statuses and features refreshes reach the page before judging its console.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(page_errors(home_.program_log()), std::vector<std::string>{}) << diagnostics();

  auto quitter = qs::platform::run_to_completion(installed_.command({"--quit"}));
  ASSERT_TRUE(quitter);
  EXPECT_EQ(quitter->exit_code, 0);
  EXPECT_TRUE(eventually([&] { return program_->try_wait().value_or(std::nullopt).has_value(); }));
}

TEST_F(ProgramPage, ANormalStartPrintsNoPageConsoleWarning) {
  auto started = qs::platform::spawn(installed_.command({}));
  ASSERT_TRUE(started) << started.error().message;
  program_ = std::move(*started);
  ASSERT_TRUE(eventually([&] { return !installed_.requests_to("/desktop/features").empty(); })) << diagnostics();
  // The page engine speaks of an unused preload a few seconds after the load event.
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(page_warnings(home_.program_log()), std::vector<std::string>{}) << diagnostics();
  EXPECT_EQ(page_errors(home_.program_log()), std::vector<std::string>{}) << diagnostics();
}

// The page asks for the engine's features when it boots (a command that
// goes through the bridge to the engine), never while its window is hidden.
TEST_F(ProgramPage, AHiddenWindowRunsNoPageUntilASecondLaunchShowsItAndBootsItAgainAfterItsRelease) {
  auto command = installed_.command({"--background"});
  command.env.emplace_back("QUILLSHADE_PAGE_RELEASE_SECONDS", "1");
  auto started = qs::platform::spawn(command);
  ASSERT_TRUE(started) << started.error().message;
  program_ = std::move(*started);
  const auto features_asked = [&] { return installed_.requests_to("/desktop/features").size(); };

  ASSERT_TRUE(eventually([&] { return !installed_.journal_events("request").empty(); })) << diagnostics();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(features_asked(), 0u) << "a window started hidden runs no page";
  EXPECT_TRUE(main_window().empty());

  auto second = qs::platform::run_to_completion(installed_.command({}));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0);
  ASSERT_TRUE(eventually([&] { return !main_window().empty(); })) << diagnostics();
  ASSERT_TRUE(eventually([&] { return features_asked() > 0; })) << diagnostics();

  ASSERT_TRUE(qs::fw::test::send_window_manager_close("Quillshade Desktop"));
  ASSERT_TRUE(eventually([&] {
    return home_.program_log().find("window main: hidden a while, its page is released") != std::string::npos;
  })) << diagnostics();
  const auto asked_before = features_asked();
  EXPECT_EQ(thread_names(program_->pid()).count("PressureMonitor"), 0u)
      << "the waiting program runs no watch on the machine's free memory";

  auto third = qs::platform::run_to_completion(installed_.command({}));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->exit_code, 0);
  EXPECT_TRUE(eventually([&] { return !main_window().empty(); })) << diagnostics();
  EXPECT_TRUE(eventually([&] { return features_asked() > asked_before; })) << "the page booted again and works";
  EXPECT_EQ(page_errors(home_.program_log()), std::vector<std::string>{}) << diagnostics();

  auto quitter = qs::platform::run_to_completion(installed_.command({"--quit"}));
  ASSERT_TRUE(quitter);
  EXPECT_EQ(quitter->exit_code, 0);
  EXPECT_TRUE(eventually([&] { return program_->try_wait().value_or(std::nullopt).has_value(); }));
}

}  // namespace
