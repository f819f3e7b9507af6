// Before a hidden window lets its page go, the page is asked for its last
// keepsake: whatever it keeps in answer comes back to the next page, at any
// release delay, and a page that never says it is done is let go all the
// same once the wait is over.
#include <gtest/gtest.h>

#include <future>

#include <glib.h>

#include "framework/gtk/web_window.hpp"
#include "framework/test_support.hpp"

namespace qs::fw::test {
namespace {

using nlohmann::json;

// Keeps its last part a while after the ask, as a page whose save is still
// on its way does; says it is done only when the test's page asks it to.
constexpr std::string_view kSlowKeeper = R"js(import { invoke, listen } from './bridge.js';

const back = await invoke('plugin:keepsake|take');
const answers = new URLSearchParams(location.search).get('answers') !== 'no';
await listen('keepsake:due', async ({ payload: round }) => {
  await new Promise((resolve) => setTimeout(resolve, 400));
  await invoke('plugin:keepsake|keep', { part: 'last', value: `kept in round ${round}` });
  if (answers) await invoke('plugin:keepsake|handed', { round });
});
await invoke('report', { kind: 'booted', back });
)js";

bool released(const std::shared_ptr<Window>& window) {
  auto web = std::dynamic_pointer_cast<gtk::WebWindow>(window);
  return web && eventually([&] { return web->has_page().value_or(true) == false; }, kPatience);
}

TEST(KeepsakeHandOver, ThePageIsLetGoOnlyOnceItHandedItsLastPartOver) {
  const struct {
    const char* name;
    const char* page;
    json back;
  } cases[] = {
      {"a page that says it is done", "slow.html", {{"last", "kept in round 1"}}},
      // Its keep lands within the wait; what matters is that it is let go at all.
      {"a page that never says so", "slow.html?answers=no", {{"last", "kept in round 1"}}},
  };
  for (const auto& c : cases) {
    AppRun app;
    app.assets->add_page("slow", kSlowKeeper);
    auto blueprint = AppRun::window("main", c.page);
    blueprint.visible = false;
    app.context.config.windows.push_back(blueprint);
    app.context.config.page_release_delay = 0ms;
    app.context.config.page_hand_over_wait = 2s;
    app.context.acl = RuntimeAcl({{"plugin:event|listen", {Grant{true, {"main"}}}}});
    std::optional<Report> first, after_release;
    bool was_released = false;
    app.run([&](const AppHandle& handle) {
      auto main = handle->get_window("main");
      if (!main) return;
      std::ignore = main->show();
      first = app.reports.take("booted", "main");
      std::ignore = main->hide();
      was_released = released(main);
      std::ignore = main->show();
      after_release = app.reports.take("booted", "main");
    });

    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(first->data["back"], nullptr) << c.name;
    EXPECT_TRUE(was_released) << c.name;
    ASSERT_TRUE(after_release) << c.name;
    EXPECT_EQ(after_release->data["back"], c.back) << c.name;
  }
}

// Keeps a part in each round, and holds its answer to the first ask: it
// answers it only when the next ask comes, then waits for the test's word
// before it keeps that round's part and answers that round.
constexpr std::string_view kHoldingKeeper = R"js(import { invoke, listen } from './bridge.js';

const back = await invoke('plugin:keepsake|take');
let held = null;
let go = null;
await listen('keepsake-test:go', () => go?.());
await listen('keepsake:due', async ({ payload: round }) => {
  if (held === null) {
    held = round;
    await invoke('plugin:keepsake|keep', { part: 'last', value: `kept in round ${round}` });
    await invoke('report', { kind: 'holding', round });
    return;
  }
  await invoke('plugin:keepsake|handed', { round: held });
  const told = new Promise((resolve) => { go = resolve; });
  await invoke('report', { kind: 'answered late', round: held });
  await told;
  await invoke('plugin:keepsake|keep', { part: 'last', value: `kept in round ${round}` });
  await invoke('plugin:keepsake|handed', { round });
});
await invoke('report', { kind: 'booted', back });
)js";

struct HoldingRun {
  explicit HoldingRun(std::chrono::milliseconds hand_over_wait) {
    app.assets->add_page("holding", kHoldingKeeper);
    auto blueprint = AppRun::window("main", "holding.html");
    blueprint.visible = false;
    app.context.config.windows.push_back(blueprint);
    app.context.config.page_release_delay = 0ms;
    app.context.config.page_hand_over_wait = hand_over_wait;
    app.context.acl = RuntimeAcl({{"plugin:event|listen", {Grant{true, {"main"}}}}});
  }
  AppRun app;
};

// Waits on the UI thread's loop until a timer started now for `delay` has
// fired: every timer of the loop due no later has fired by then.
bool wait_out_on_ui_loop(const AppHandle& handle, std::chrono::milliseconds delay) {
  auto* fired = new std::promise<void>();
  auto done = fired->get_future();
  handle->run_on_main_thread([fired, delay] {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer promise) {
          static_cast<std::promise<void>*>(promise)->set_value();
          return G_SOURCE_REMOVE;
        },
        fired, [](gpointer promise) { delete static_cast<std::promise<void>*>(promise); });
  });
  return done.wait_for(delay + kPatience) == std::future_status::ready;
}

TEST(KeepsakeHandOver, ALateAnswerToAnEarlierAskDoesNotLetThePageGoBeforeItsLastPart) {
  // Long enough that only the page's answers let it go.
  HoldingRun run(60s);
  auto& app = run.app;
  std::optional<Report> holding, late, after_release;
  bool was_released = false;
  app.run([&](const AppHandle& handle) {
    auto main = handle->get_window("main");
    if (!main) return;
    std::ignore = main->show();
    if (!app.reports.take("booted", "main")) return;
    std::ignore = main->hide();
    holding = app.reports.take("holding", "main");
    // A show calls the first ask off; the next hide asks again.
    std::ignore = main->show();
    std::ignore = main->hide();
    // A page let go on the late answer may not get to say it answered.
    auto web = std::dynamic_pointer_cast<gtk::WebWindow>(main);
    eventually([&] { return (late = app.reports.take("answered late", "main", 0ms)) || !web->has_page().value_or(false); },
               kPatience);
    // The late answer's turn on the UI thread comes before this call's.
    std::ignore = main->is_visible();
    handle->emit_json("keepsake-test:go", "null");
    was_released = released(main);
    std::ignore = main->show();
    after_release = app.reports.take("booted", "main");
  });

  ASSERT_TRUE(holding);
  EXPECT_EQ(holding->data["round"], 1);
  EXPECT_TRUE(was_released);
  ASSERT_TRUE(after_release);
  EXPECT_EQ(after_release->data["back"], json({{"last", "kept in round 2"}})) << "let go before its last part";
  ASSERT_TRUE(late);
  EXPECT_EQ(late->data["round"], 1);
}

TEST(KeepsakeHandOver, AShowDuringTheHandOverKeepsThePage) {
  constexpr auto kWait = 5s;
  HoldingRun run(kWait);
  auto& app = run.app;
  std::optional<Report> holding;
  bool waited_out = false;
  bool page_after_wait = false;
  bool shown_after_wait = false;
  app.run([&](const AppHandle& handle) {
    auto main = handle->get_window("main");
    if (!main) return;
    std::ignore = main->show();
    if (!app.reports.take("booted", "main")) return;
    std::ignore = main->hide();
    holding = app.reports.take("holding", "main");
    std::ignore = main->show();
    // The page never answers; the hand-over's wait runs out unheeded.
    waited_out = wait_out_on_ui_loop(handle, kWait);
    auto web = std::dynamic_pointer_cast<gtk::WebWindow>(main);
    page_after_wait = web && web->has_page().value_or(false);
    shown_after_wait = main->is_visible().value_or(false);
  });

  ASSERT_TRUE(holding);
  ASSERT_TRUE(waited_out);
  EXPECT_TRUE(page_after_wait) << "the shown page was let go";
  EXPECT_TRUE(shown_after_wait);
}

}  // namespace
}  // namespace qs::fw::test
