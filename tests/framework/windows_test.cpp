// Windows: built from the configuration or at run time from any thread, the
// close request and its hook, and the run events of the event loop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "framework/test_support.hpp"
#include "framework/x11_desktop.hpp"

namespace qs::fw::test {
namespace {

using nlohmann::json;

constexpr std::string_view kMeasurePage = R"js(import { invoke } from './bridge.js';

const measure = (kind) => invoke('report', {
  kind,
  notice: window.__notice ?? null,
  width: window.innerWidth,
  height: window.innerHeight,
  visibility: document.visibilityState,
});
document.addEventListener('visibilitychange', () => measure(`became ${document.visibilityState}`));
await measure('loaded');
)js";

// Both windows load the same page and both report `loaded`, so the driver asks for the report of
// `notice-0` by its label.
TEST(Windows, RunTimeWindowFromAnotherThreadHasItsSizeScriptAndState) {
  AppRun app;
  app.assets->add_page("measure", kMeasurePage);
  app.context.config.windows.push_back(AppRun::window("main", "measure.html"));

  WindowSpec blueprint = AppRun::window("notice-0", "measure.html");
  blueprint.init_script = R"(window.__notice = {"body":"b","edge":"bottom","title":"t","tone":"warn"};)";
  blueprint.width = 384;
  blueprint.height = 150;
  blueprint.decorations = false;
  blueprint.transparent = true;
  blueprint.always_on_top = true;
  blueprint.skip_taskbar = true;
  blueprint.focused = false;
  blueprint.focusable = false;
  blueprint.shadow = false;
  blueprint.visible_on_all_workspaces = true;

  Result<std::shared_ptr<Window>> built = fail("not built");
  Result<std::shared_ptr<Window>> duplicate = fail("not built");
  Result<std::optional<Monitor>> monitor = fail("not asked");
  std::optional<Report> loaded;
  std::vector<std::string> labels;
  // Each starts as the opposite of what is expected below, so a step that did not run fails the
  // test.
  Result<bool> visible_at_start = false, visible_after_hide = true, visible_after_show = false;
  Result<void*> handle_of_window = nullptr;
  app.run([&](const AppHandle& handle) {
    ASSERT_NE(std::this_thread::get_id(), std::thread::id());
    monitor = handle->primary_monitor();
    // Two questions: whether the call succeeded, and whether there is a primary monitor at all.
    if (monitor && *monitor) {
      const auto& area = (*monitor)->work_area;
      const double s = (*monitor)->scale_factor;
      // The work area is divided by the scale to get the units of the window's position, and the
      // window goes 8 units from the right and bottom edges. An area of 1920 by 1040 at the origin
      // with scale 2 gives x = 960 - 384 - 8 = 568 and y = 520 - 150 - 8 = 362.
      blueprint.x = area.x / s + area.width / s - 384 - 8;
      blueprint.y = area.y / s + area.height / s - 150 - 8;
    }
    built = handle->build_window(blueprint);
    if (!built) return;
    duplicate = handle->build_window(blueprint);
    // Waits until the page has run, so its size and script are known before the window is hidden.
    loaded = app.reports.take("loaded", "notice-0");
    for (const auto& window : handle->windows()) labels.push_back(window->label());
    auto window = *built;
    visible_at_start = window->is_visible();
    // The result is not needed: the visibility read next shows whether the call worked.
    std::ignore = window->hide();
    visible_after_hide = window->is_visible();
    std::ignore = window->show();
    visible_after_show = window->is_visible();
    handle_of_window = window->native_handle();
  });

  ASSERT_TRUE(monitor) << monitor.error().message;
  ASSERT_TRUE(*monitor) << "Xvfb has a primary monitor";
  EXPECT_GT((*monitor)->work_area.width, 0);
  EXPECT_GT((*monitor)->work_area.height, 0);
  EXPECT_GE((*monitor)->scale_factor, 1.0);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ((*built)->label(), "notice-0");
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().message.find("notice-0"), std::string::npos);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->data["notice"], json({{"body", "b"}, {"edge", "bottom"}, {"title", "t"}, {"tone", "warn"}}))
      << "the start-up script runs before the page's module";
  // The size in the blueprint is that of the page's own area, as the page measures it.
  EXPECT_EQ(loaded->data["width"], 384);
  EXPECT_EQ(loaded->data["height"], 150);
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "notice-0"}));
  // Compared with a value on purpose: EXPECT_TRUE on a Result would only ask whether the call
  // succeeded.
  EXPECT_EQ(visible_at_start, true);
  EXPECT_EQ(visible_after_hide, false);
  EXPECT_EQ(visible_after_show, true);
  ASSERT_TRUE(handle_of_window);
  EXPECT_NE(*handle_of_window, nullptr);
}

// Shows that a window configured as hidden does not run its page until show() is called, and that
// the page then sees itself as visible at the configured size.
TEST(Windows, ConfiguredWindowStartsHiddenWithoutItsPageAndShowsOnRequest) {
  AppRun app;
  app.assets->add_page("measure", kMeasurePage);
  auto main = AppRun::window("main", "measure.html");
  main.width = 400;
  main.height = 780;
  main.center = true;
  main.resizable = false;
  main.visible = false;
  app.context.config.windows.push_back(main);

  std::optional<Report> loaded_while_hidden, loaded;
  Result<bool> visible_at_start = true;
  app.run([&](const AppHandle& handle) {
    auto window = handle->get_window("main");
    if (!window) return;
    visible_at_start = window->is_visible();
    // Expected to find nothing, so a passing run spends the whole two seconds here.
    loaded_while_hidden = app.reports.take("loaded", "main", 2s);
    std::ignore = window->show();
    std::ignore = window->set_focus();
    // take() removes what it finds, so a report that had already come while hidden could not be
    // taken again here.
    loaded = app.reports.take("loaded", "main");
  });

  EXPECT_EQ(visible_at_start, false);
  EXPECT_FALSE(loaded_while_hidden) << "a hidden window runs no page";
  ASSERT_TRUE(loaded) << "the page boots when the window is shown";
  EXPECT_EQ(loaded->data["visibility"], "visible");
  EXPECT_EQ(loaded->data["width"], 400);
  EXPECT_EQ(loaded->data["height"], 780);
}

// The report after the close request is only sent if the page lives on, so its arrival shows that
// the hook kept the window.
constexpr std::string_view kClosePage = R"js(import { invoke, closeCurrentWindow } from './bridge.js';

await closeCurrentWindow();
await invoke('report', { kind: 'asked to close' });
)js";

// Sends close requests from a page and from native code through one hook. The hook keeps `keeper`
// and lets `goner` go, and the order of the recorded events is part of the check.
TEST(Windows, CloseRequestsPassTheHookWhichMayKeepTheWindow) {
  AppRun app;
  app.assets->add_page("close", kClosePage);
  app.assets->add_page("plain", "");
  app.context.config.windows.push_back(AppRun::window("keeper", "close.html"));
  app.context.config.windows.push_back(AppRun::window("goner", "plain.html"));
  app.context.acl = RuntimeAcl({{"plugin:window|close", {Grant{true, {"*"}}}}});
  std::mutex mutex;
  std::vector<std::pair<std::string, WindowEvent::Kind>> seen;
  app.parts.on_window_event = [&](Window& window, WindowEvent& event) {
    // Other window events, such as those of focus or size, would make the recorded list
    // unpredictable.
    if (event.kind != WindowEvent::Kind::CloseRequested && event.kind != WindowEvent::Kind::Destroyed) return;
    std::lock_guard lock(mutex);
    seen.emplace_back(window.label(), event.kind);
    if (window.label() == "keeper" && event.kind == WindowEvent::Kind::CloseRequested) event.prevent_close();
  };

  std::optional<Report> page_asked;
  Result<> keeper_closed = fail("not asked"), goner_closed = fail("not asked");
  Result<bool> keeper_visible = false;
  // Starts as a success because show() on the closed window is expected to fail.
  Result<> show_after_close = ok();
  bool keeper_kept = false, goner_gone = false;
  app.run([&](const AppHandle& handle) {
    // Waiting for the page first puts its close request into `seen` before the one made by native
    // code below.
    page_asked = app.reports.take("asked to close", "keeper");
    auto keeper = handle->get_window("keeper");
    auto goner = handle->get_window("goner");
    if (!keeper || !goner) return;
    // Succeeds even though the hook keeps the window: the result tells that the request was made,
    // not that the window is gone.
    keeper_closed = keeper->close();
    keeper_kept = handle->get_window("keeper") != nullptr;
    keeper_visible = keeper->is_visible();
    goner_closed = goner->close();
    goner_gone = handle->get_window("goner") == nullptr;
    // The shared pointer keeps the object alive after its window is destroyed, so the call must
    // answer with an error.
    show_after_close = goner->show();
  });

  ASSERT_TRUE(page_asked) << "a kept window's page goes on";
  EXPECT_TRUE(keeper_closed);
  EXPECT_TRUE(keeper_kept);
  EXPECT_EQ(keeper_visible, true);
  EXPECT_TRUE(goner_closed);
  EXPECT_TRUE(goner_gone);
  EXPECT_FALSE(show_after_close) << "a closed window answers with an error";
  // `keeper` has no Destroyed entry, although the application ends while that window is still
  // open.
  const std::vector<std::pair<std::string, WindowEvent::Kind>> expected{
      {"keeper", WindowEvent::Kind::CloseRequested},  // from the page
      {"keeper", WindowEvent::Kind::CloseRequested},  // from native code
      {"goner", WindowEvent::Kind::CloseRequested},
      {"goner", WindowEvent::Kind::Destroyed},
  };
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, expected);
}

// Unlike close(), these requests reach the windows through the X server, as from a window manager,
// and must meet the same hook.
TEST(Windows, TitleBarCloseButtonGivesTheSameCloseRequest) {
  AppRun app;
  app.assets->add_page("plain", "");
  // Tests share one display: titles unique to this process keep the close
  // messages away from other tests' windows.
  const std::string keeper_title = "keeper " + std::to_string(::getpid());
  const std::string goner_title = "goner " + std::to_string(::getpid());
  auto keeper_spec = AppRun::window("keeper", "plain.html");
  // AppRun::window() uses the label as the title, so it is replaced here.
  keeper_spec.title = keeper_title;
  auto goner_spec = AppRun::window("goner", "plain.html");
  goner_spec.title = goner_title;
  app.context.config.windows.push_back(keeper_spec);
  app.context.config.windows.push_back(goner_spec);
  std::mutex mutex;
  std::vector<std::string> close_requests;
  app.parts.on_window_event = [&](Window& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::CloseRequested) return;
    std::lock_guard lock(mutex);
    close_requests.push_back(window.label());
    if (window.label() == "keeper") event.prevent_close();
  };

  bool sent = false, goner_gone = false;
  std::shared_ptr<Window> keeper;
  app.run([&](const AppHandle& handle) {
    // The order matters for the list checked below: `keeper` is asked first, and `goner` only if
    // `keeper` was found.
    sent = send_window_manager_close(keeper_title) && send_window_manager_close(goner_title);
    // The message is handled some time after it was sent, so the result has to be polled for.
    goner_gone = eventually([&] { return handle->get_window("goner") == nullptr; }, kPatience);
    // `goner` was asked last, so once it is gone the request to `keeper` has been dealt with as
    // well.
    keeper = handle->get_window("keeper");
  });

  ASSERT_TRUE(sent) << "the windows were not found on the display";
  EXPECT_TRUE(goner_gone);
  EXPECT_NE(keeper, nullptr);
  std::lock_guard lock(mutex);
  EXPECT_EQ(close_requests, (std::vector<std::string>{"keeper", "goner"}));
}

TEST(Windows, RunEventsFollowSetupAndExitCarriesItsCode) {
  AppRun app;
  int setups = 0;
  // Any value but 0 would do; it shows when set-up did not run.
  std::size_t run_events_before_setup = 99;
  std::thread::id setup_thread;
  app.parts.setup = [&](const AppHandle&) -> Result<> {
    ++setups;
    run_events_before_setup = app.run_events.size();
    setup_thread = std::this_thread::get_id();
    return ok();
  };
  // run() may add its own exit(0) after this. The checks below expect the first request to count:
  // the code stays 7 and there is a single ExitRequested.
  const int code = app.run([&](const AppHandle& handle) { handle->exit(7); });

  EXPECT_EQ(code, 7);
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(run_events_before_setup, 0u) << "set-up runs before Ready is reported";
  EXPECT_EQ(setup_thread, std::this_thread::get_id()) << "set-up runs on the UI thread";
  ASSERT_EQ(app.run_events.size(), 3u);
  EXPECT_EQ(app.run_events[0].kind, RunEvent::Kind::Ready);
  EXPECT_EQ(app.run_events[1].kind, RunEvent::Kind::ExitRequested);
  EXPECT_EQ(app.run_events[1].exit_code, 7);
  EXPECT_EQ(app.run_events[2].kind, RunEvent::Kind::Exit);
}

TEST(Windows, ClosingTheLastWindowEndsTheApplication) {
  AppRun app;
  app.assets->add_page("plain", "");
  app.context.config.windows.push_back(AppRun::window("only", "plain.html"));
  // close() returns after the window is gone, so its exit request comes before the driver's.
  const int code = app.run([&](const AppHandle& handle) {
    if (auto window = handle->get_window("only")) std::ignore = window->close();
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(app.run_events.size(), 3u);
  EXPECT_EQ(app.run_events[1].kind, RunEvent::Kind::ExitRequested);
  // Tells the two possible causes apart: an exit asked for by run() would carry the code 0, while
  // the end of the last window carries none.
  EXPECT_FALSE(app.run_events[1].exit_code) << "no code was asked for";
}

}  // namespace
}  // namespace qs::fw::test
