// Before a hidden window lets its page go, the page is asked for its last
// keepsake: whatever it keeps in answer comes back to the next page, at any
// release delay, and a page that never says it is done is let go all the
// same once the wait is over.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qs::fw::test
