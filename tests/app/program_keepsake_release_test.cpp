// The main page's last keepsake in the real program when the page is let go
// the moment its window hides (a release delay of 0): every character typed
// before the hide, the last one too, is back after the show, however far the
// keys lag behind on a busy machine; and a Save the engine answers only after
// the hide leaves the form closed, as the user saw it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "framework/x11_desktop.hpp"
#include "installed_program.hpp"
#include "platform/process.hpp"
#include "program_home.hpp"
#include "support/files.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;
using qs::platform::ChildProcess;

constexpr const char* kTitle = "Quillshade Desktop";
constexpr const char* kReleased = "window main: hidden a while, its page is released";

// A page boots in a few seconds on a quiet machine; a loaded one needs far more room.
bool eventually(const std::function<bool()>& condition) { return qs::test::eventually(condition, 120s, 100ms); }

std::string xdotool(std::vector<std::string> args) {
  qs::platform::SpawnOptions options;
  options.program = "/usr/bin/xdotool";
  options.args = std::move(args);
  auto done = qs::platform::run_to_completion(options);
  return done ? done->stdout_text : std::string();
}

class ProgramKeepsakeRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    // The advanced section is on offer; ChatGPT is there, so no onboarding takes the keyboard.
    engine_answers(R"({"managed":true})");
    installed_.install_chatgpt();
  }
  void TearDown() override {
    if (program_) {
      (void)qs::platform::run_to_completion(installed_.command({"--quit"}));
      if (!eventually([&] { return program_->try_wait().value_or(std::nullopt).has_value(); }))
        (void)program_->kill(), (void)program_->wait();
    }
    installed_.kill_engines();
  }

  void engine_answers(const std::string& control) {
    qs::test::write_text(installed_.engine_folder() / "fake-engine.json", control);
  }
  void start() {
    auto command = installed_.command({});
    command.env.emplace_back("QUILLSHADE_PAGE_RELEASE_SECONDS", "0");
    auto started = qs::platform::spawn(command);
    ASSERT_TRUE(started) << started.error().message;
    program_ = std::move(*started);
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
  std::vector<std::string> entity_saves() const {
    std::vector<std::string> bodies;
    for (const auto& request : installed_.requests_to("/desktop/entities")) bodies.push_back(request["body"]);
    return bodies;
  }
  bool saved(const std::string& quoted_value) const {
    for (const auto& body : entity_saves())
      if (body.find(quoted_value) != std::string::npos) return true;
    return false;
  }

  // Waits until the shown page has booted and drawn the features, with the keyboard on its window.
  void wait_for_page(std::size_t features_before) {
    ASSERT_TRUE(eventually([&] { return !main_window().empty() && features_asked() > features_before; }))
        << home_.program_log();
    std::this_thread::sleep_for(1500ms);  // the restore
    xdotool({"windowfocus", "--sync", main_window()});
  }
  void show() {
    const auto asked = features_asked();
    (void)qs::platform::run_to_completion(installed_.command({}));
    wait_for_page(asked);
  }
  // Closes the window right after the last key: no pause that would let the keys reach the page first.
  void close_at_once() { ASSERT_TRUE(qs::fw::test::send_window_manager_close(kTitle)); }
  void wait_for_release(std::size_t before) {
    ASSERT_TRUE(eventually([&] { return releases() > before; })) << home_.program_log();
  }
  // Tab six times reaches "Show advanced settings", Enter opens it, Tab and
  // Enter open the entity form on its value field.
  void open_entity_form() {
    for (int tab = 0; tab < 6; ++tab) xdotool({"key", "Tab"});
    xdotool({"key", "Return"});
    xdotool({"key", "Tab"});
    xdotool({"key", "Return"});
  }

  qs::app::testing::ProgramHome home_{"qs-keep0"};
  qs::app::testing::InstalledProgram installed_{home_};
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(ProgramKeepsakeRelease, TheLastKeyAndALateSaveOutliveAnImmediateRelease) {
  start();
  wait_for_page(0);
  open_entity_form();
  auto released = releases();
  xdotool({"type", "--delay", "20", "Grace Hopper"});
  close_at_once();
  wait_for_release(released);

  show();
  // The form is back with every letter and the keyboard in it.
  xdotool({"key", "Return"});
  ASSERT_TRUE(eventually([&] { return saved(R"("Grace Hopper")"); })) << home_.program_log();
  EXPECT_FALSE(saved(R"("Grace Hoppe")")) << "the value lost its last letter";
  const auto saves = entity_saves().size();

  // A Save the engine answers two seconds after the window closed. The
  // saved form handed the keyboard to "+ Add", which opens it again.
  std::this_thread::sleep_for(1s);
  xdotool({"key", "Return"});
  engine_answers(R"({"managed":true,"delays":{"/desktop/entities":2000}})");
  released = releases();
  xdotool({"type", "--delay", "20", "Ada Lovelace"});
  xdotool({"key", "Return"});
  close_at_once();
  wait_for_release(released);
  // The Save was the page's last key: it went out before the page was let go.
  EXPECT_TRUE(eventually([&] { return entity_saves().size() == saves + 1; })) << home_.program_log();
  EXPECT_TRUE(saved(R"("Ada Lovelace")"));
  engine_answers(R"({"managed":true})");

  // The saved form stays closed: keys typed now reach no form, and nothing more is saved.
  show();
  xdotool({"type", "--delay", "20", "Z"});
  xdotool({"key", "Return"});
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(entity_saves().size(), saves + 1) << home_.program_log();
  EXPECT_FALSE(saved("LovelaceZ"));
}

}  // namespace
