// A window's keepsake through its pages: a page booted again after a release
// takes back what the page before it kept, each window has its own, and a
// new run of the program starts with none.
#include <gtest/gtest.h>

#include "framework/gtk/web_window.hpp"
#include "framework/test_support.hpp"

namespace qs::fw::test {
namespace {

using nlohmann::json;

// Takes the keepsake, reports it, and keeps one more boot and a text that
// must come back unchanged.
constexpr std::string_view kKeepingPage = R"js(import { invoke } from './bridge.js';

const back = await invoke('plugin:keepsake|take');
const boots = (back?.boots ?? 0) + 1;
await invoke('plugin:keepsake|keep', { value: { boots, text: 'ü "quoted" </script>\u2028' } });
await invoke('report', { kind: 'booted', back });
)js";

void add_hidden(AppRun& app, std::string label) {
  auto blueprint = AppRun::window(std::move(label), "keeping.html");
  blueprint.visible = false;
  app.context.config.windows.push_back(blueprint);
}

AppRun& keeping_app(AppRun& app) {
  app.assets->add_page("keeping", kKeepingPage);
  add_hidden(app, "main");
  add_hidden(app, "second");
  app.context.config.page_release_delay = 1s;
  // No grant: the keepsake is the window's own.
  app.context.acl = RuntimeAcl();
  return app;
}

bool released(const std::shared_ptr<Window>& window) {
  auto web = std::dynamic_pointer_cast<gtk::WebWindow>(window);
  return web && eventually([&] { return web->has_page().value_or(true) == false; }, kPatience);
}

TEST(KeepsakePages, APageBootedAfterItsReleaseTakesBackWhatTheLastOneKept) {
  AppRun app;
  keeping_app(app);
  std::optional<Report> first, after_release, second_window;
  bool was_released = false;
  app.run([&](const AppHandle& handle) {
    auto main = handle->get_window("main");
    auto second = handle->get_window("second");
    if (!main || !second) return;
    std::ignore = main->show();
    first = app.reports.take("booted", "main");
    std::ignore = main->hide();
    was_released = released(main);
    std::ignore = main->show();
    after_release = app.reports.take("booted", "main");
    std::ignore = second->show();
    second_window = app.reports.take("booted", "second");
  });

  ASSERT_TRUE(first);
  EXPECT_EQ(first->data["back"], nullptr) << "a first page finds nothing kept";
  EXPECT_TRUE(was_released);
  ASSERT_TRUE(after_release);
  EXPECT_EQ(after_release->data["back"], json({{"boots", 1}, {"text", "ü \"quoted\" </script>\u2028"}}));
  ASSERT_TRUE(second_window);
  EXPECT_EQ(second_window->data["back"], nullptr) << "another window's keepsake is not this one's";
}

TEST(KeepsakePages, ANewRunOfTheProgramStartsWithNone) {
  for (int run = 1; run <= 2; ++run) {
    AppRun app;
    keeping_app(app);
    std::optional<Report> booted;
    app.run([&](const AppHandle& handle) {
      if (auto main = handle->get_window("main")) {
        std::ignore = main->show();
        booted = app.reports.take("booted", "main");
      }
    });
    ASSERT_TRUE(booted) << "run " << run;
    EXPECT_EQ(booted->data["back"], nullptr) << "run " << run;
  }
}

}  // namespace
}  // namespace qs::fw::test
