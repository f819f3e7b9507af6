// An event that no page listens for is dropped where it is emitted: the UI
// thread is woken only for events some page will receive.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/log.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/web_window.hpp"
#include "framework/test_support.hpp"
#include "support/log_capture.hpp"

namespace qs::fw::test {
namespace {

using nlohmann::json;

// How many jobs were queued for the UI thread while `emitting` ran on this thread.
std::uint64_t ui_wakes_during(const AppHandle& handle, const std::function<void()>& emitting) {
  // The handle has to be a GtkApp, since the job counter belongs to its UI thread object.
  const auto& ui = std::dynamic_pointer_cast<gtk::GtkApp>(handle)->ui();
  // The result is the difference of two readings, so 12 before and 13 after gives 1. Jobs from
  // other sources in between would count too, which is why callers first wait for the page's
  // report.
  const auto before = ui->posted_jobs();
  emitting();
  return ui->posted_jobs() - before;
}

// The engine monitor and the ChatGPT watcher each send their status, again and again.
void emit_statuses(const AppHandle& handle, std::string_view event) {
  // Five events in a row: one wake for each would show as 5, not as a stray single job.
  for (int n = 0; n < 5; ++n) handle->emit(event, json{{"n", n}});
}

// Loaded is sent after listen has settled, so a test that has taken it knows that ping has a
// listener.
constexpr std::string_view kPingPage = R"js(import { invoke, listen } from './bridge.js';

await listen('ping', (event) => invoke('report', { kind: 'ping', payload: event.payload }));
await invoke('report', { kind: 'loaded' });
)js";

TEST(QuietEvents, AHiddenWindowWithoutItsPageIsNotWokenForEvents) {
  AppRun app;
  app.assets->add_page("ping", kPingPage);
  auto main = AppRun::window("main", "ping.html");
  main.visible = false;
  app.context.config.windows.push_back(main);
  app.context.config.page_release_delay = 1s;
  app.context.acl = RuntimeAcl({{"plugin:event|listen", {Grant{true, {"main"}}}}});

  // The counts expected to be 0 start at 99 and the one expected to be 1 starts at 0, so a phase
  // that was skipped fails.
  std::uint64_t before_any_page = 99, unheard_event = 99, after_release = 99, heard_event = 0;
  std::optional<Report> loaded, ping, reloaded, ping_after_release;
  bool released = false;
  app.run([&](const AppHandle& handle) {
    auto window = std::dynamic_pointer_cast<gtk::WebWindow>(handle->get_window("main"));
    if (!window) return;
    before_any_page = ui_wakes_during(handle, [&] { emit_statuses(handle, "ping"); });

    std::ignore = window->show();
    loaded = app.reports.take("loaded", "main");
    // The counterpart to the zeros: one event for one listening page queues exactly one job, so
    // the counter does see deliveries.
    heard_event = ui_wakes_during(handle, [&] { handle->emit("ping", json{{"n", "heard"}}); });
    ping = app.reports.take("ping", "main");
    // The page is alive and still listens for ping here, so a zero shows that the event's name
    // decides, not just whether a page exists.
    unheard_event = ui_wakes_during(handle, [&] { emit_statuses(handle, "pong"); });

    std::ignore = window->hide();
    released = eventually([&] { return window->has_page() == false; }, kPatience);
    // The same event that woke the UI thread before the hide must now cost nothing.
    after_release = ui_wakes_during(handle, [&] { emit_statuses(handle, "ping"); });

    std::ignore = window->show();
    reloaded = app.reports.take("loaded", "main");
    // Not counted: the report that follows is the proof that the new page's listener was
    // registered afresh.
    handle->emit("ping", json{{"n", "again"}});
    ping_after_release = app.reports.take("ping", "main");
  });

  EXPECT_EQ(before_any_page, 0u) << "no page yet, nobody to hand the events to";
  ASSERT_TRUE(loaded);
  EXPECT_EQ(heard_event, 1u);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->data["payload"], json({{"n", "heard"}}));
  EXPECT_EQ(unheard_event, 0u) << "the page listens for ping only";
  ASSERT_TRUE(released);
  EXPECT_EQ(after_release, 0u) << "the page that listened was let go";
  ASSERT_TRUE(reloaded);
  ASSERT_TRUE(ping_after_release) << "the page booted again hears its events";
  EXPECT_EQ(ping_after_release->data["payload"], json({{"n", "again"}}));
}

// Gives up listeners in two ways: stop ends the ping listener by a call, leave drops the rest by
// navigating away. Stopped is reported after the awaited call, and listening after all three
// listeners are in place.
constexpr std::string_view kLeavingPage = R"js(import { invoke, listen } from './bridge.js';

const stop = await listen('ping', (event) => invoke('report', { kind: 'ping', payload: event.payload }));
await listen('stop', async () => {
  await stop();
  await invoke('report', { kind: 'stopped' });
});
await listen('leave', () => {
  location.href = './next.html';
});
await invoke('report', { kind: 'listening' });
)js";

// Listens for neither stop nor leave, so those two have no listener once this page has replaced
// the other.
constexpr std::string_view kNextPage = R"js(import { invoke, listen } from './bridge.js';

await listen('pong', (event) => invoke('report', { kind: 'pong', payload: event.payload }));
await invoke('report', { kind: 'arrived' });
)js";

TEST(QuietEvents, APageThatStopsListeningOrLeavesIsNotWokenForTheEvent) {
  AppRun app;
  app.assets->add_page("leaving", kLeavingPage);
  app.assets->add_page("next", kNextPage);
  app.context.config.windows.push_back(AppRun::window("main", "leaving.html"));
  // The function that listen returns needs a permission of its own, so unlisten is granted beside
  // listen.
  app.context.acl = RuntimeAcl({{"plugin:event|listen", {Grant{true, {"main"}}}},
                                {"plugin:event|unlisten", {Grant{true, {"main"}}}}});

  std::uint64_t after_stop = 99, after_leaving = 99, heard_on_next_page = 0;
  std::optional<Report> ping, stopped, arrived, pong;
  app.run([&](const AppHandle& handle) {
    if (!app.reports.take("listening", "main")) return;
    handle->emit("ping", json{{"n", 1}});
    ping = app.reports.take("ping", "main");
    handle->emit("stop", json(nullptr));
    stopped = app.reports.take("stopped", "main");
    // Taken after the stopped report, when the removal is complete; counted earlier, the listener
    // might still be there.
    after_stop = ui_wakes_during(handle, [&] { emit_statuses(handle, "ping"); });

    handle->emit("leave", json(nullptr));
    arrived = app.reports.take("arrived", "main");
    // Uses stop and leave because the old page still listened for them when it was left. Ping had
    // been given up before, so a zero for it would say nothing about leaving.
    after_leaving = ui_wakes_during(handle, [&] {
      emit_statuses(handle, "stop");
      emit_statuses(handle, "leave");
    });
    // Shows that the window can still be woken, so the zeros above do not come from a dead
    // connection.
    heard_on_next_page = ui_wakes_during(handle, [&] { handle->emit("pong", json{{"n", 2}}); });
    pong = app.reports.take("pong", "main");
  });

  ASSERT_TRUE(ping);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(after_stop, 0u) << "the page stopped listening for ping";
  ASSERT_TRUE(arrived);
  EXPECT_EQ(after_leaving, 0u) << "the listeners of the page that was left went with it";
  EXPECT_EQ(heard_on_next_page, 1u);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->data["payload"], json({{"n", 2}}));
}

TEST(QuietEvents, APageWhoseWebProcessEndedForGoodIsNotWokenForEvents) {
  AppRun app;
  app.assets->add_page("ping", kPingPage);
  app.context.config.windows.push_back(AppRun::window("main", "ping.html"));
  app.context.acl = RuntimeAcl({{"plugin:event|listen", {Grant{true, {"main"}}}}});
  // Has to exist before the first crash, because the final message in the log is what tells the
  // test that the page was given up.
  qs::test::LogCapture logs{qs::log::framework()};

  std::optional<Report> ping;
  // Starts true because the loop combines each round into it with &&; after one failure the later
  // rounds end no more processes. If the page never loads, the missing ping fails the test.
  bool reloaded_twice = true, gave_up = false;
  std::uint64_t after_giving_up = 99;
  app.run([&](const AppHandle& handle) {
    if (!app.reports.take("loaded", "main")) return;
    handle->emit("ping", json{{"n", 1}});
    ping = app.reports.take("ping", "main");
    // The third crash in a row is the last: the page is not loaded again.
    for (int crash = 1; crash <= 2; ++crash)
      reloaded_twice = reloaded_twice && end_web_processes() && app.reports.take("loaded", "main");
    // The third end of the process. Unlike the two in the loop it is followed by no loaded report,
    // so the log is watched instead.
    if (!reloaded_twice || !end_web_processes()) return;
    gave_up = eventually(
        [&] {
          return logs.has(spdlog::level::err,
                          "window main: the page stopped 3 times in a row (it crashed); it is not loaded again");
        },
        kPatience);
    // A round trip through the UI thread: the crash has been handled whole.
    std::ignore = handle->get_window("main")->is_visible();
    // Counted after the round trip, so that neither a listener awaiting removal nor a job of the
    // crash itself adds to the number.
    after_giving_up = ui_wakes_during(handle, [&] { emit_statuses(handle, "ping"); });
  });

  ASSERT_TRUE(ping);
  ASSERT_TRUE(reloaded_twice);
  ASSERT_TRUE(gave_up) << logs.text();
  EXPECT_EQ(after_giving_up, 0u) << "the listeners ended with the page's web process";
}

}  // namespace
}  // namespace qs::fw::test
