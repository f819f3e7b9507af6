// The tray icon: built from any thread, its menu read back from the widgets,
// and its handlers reached without a panel.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "framework/test_support.hpp"

namespace qs::fw::test {
namespace {

// Four bytes for each of four pixels, 16 in all; the test below removes one to get an image that
// does not fit its size.
Icon two_by_two() { return Icon{2, 2, std::vector<std::uint8_t>(2 * 2 * 4, 0x80)}; }

// Turns the items into tuples, which compare and print without any help from MenuItem.
std::vector<std::tuple<std::string, std::string, bool>> as_rows(const std::vector<MenuItem>& items) {
  std::vector<std::tuple<std::string, std::string, bool>> rows;
  for (const auto& item : items) rows.emplace_back(item.id, item.text, item.enabled);
  return rows;
}

// The driver thread creates the icon and delivers the events, while the handlers write to the
// test's locals. All checks wait until run() has returned, when the driver has been joined and
// nothing writes any more.
TEST(Tray, IconHandlersAndMenuAreReachableWithoutAPanel) {
  AppRun app;
  std::vector<TrayIconEvent> icon_events;
  std::vector<std::string> menu_ids;
  std::vector<std::thread::id> handler_threads;
  AppHandle menu_app;
  TrayIcon* icon_of_event = nullptr;

  TrayIconSpec blueprint;
  blueprint.id = "main-tray";
  blueprint.icon = two_by_two();
  blueprint.tooltip = "Tray test";
  blueprint.menu = {{"open", "Open the window", true}, {"quit", "Quit", true}, {"later", "Not yet", false}};
  blueprint.show_menu_on_left_click = false;
  blueprint.on_icon_event = [&](TrayIcon& icon, const TrayIconEvent& event) {
    icon_of_event = &icon;
    icon_events.push_back(event);
    handler_threads.push_back(std::this_thread::get_id());
  };
  blueprint.on_menu_event = [&](const AppHandle& handle, const MenuEvent& event) {
    menu_app = handle;
    menu_ids.push_back(event.id);
    handler_threads.push_back(std::this_thread::get_id());
  };

  // Starting as failures, these make a step that was never reached look failed, not successful.
  Result<std::shared_ptr<TrayIcon>> created = fail("not built");
  Result<std::shared_ptr<TrayIcon>> duplicate = fail("not built");
  Result<std::shared_ptr<TrayIcon>> bad_image = fail("not built");
  std::shared_ptr<TrayIcon> looked_up;
  std::vector<MenuItem> items;
  AppHandle app_handle;
  app.run([&](const AppHandle& handle) {
    app_handle = handle;
    created = handle->create_tray_icon(blueprint);
    if (!created) return;
    // The same id a second time must be refused.
    duplicate = handle->create_tray_icon(blueprint);
    // A changed copy, because the menu of `blueprint` is compared with the widgets after the run.
    auto odd = blueprint;
    odd.id = "odd";
    odd.icon.rgba.pop_back();
    bad_image = handle->create_tray_icon(odd);
    looked_up = handle->tray_icon("main-tray");
    items = (*created)->menu_items();
    (*created)->deliver_icon_event({TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
    (*created)->deliver_menu_event({"quit"});
  });

  // Stops the test here on failure, before `created` is dereferenced below.
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ((*created)->id(), "main-tray");
  EXPECT_FALSE((*created)->shows_menu_on_left_click());
  EXPECT_EQ(looked_up, *created);
  ASSERT_FALSE(duplicate);
  ASSERT_FALSE(bad_image);
  // The message has to name the icon that was refused.
  EXPECT_NE(bad_image.error().message.find("odd"), std::string::npos) << bad_image.error().message;
  EXPECT_EQ(as_rows(items), as_rows(blueprint.menu)) << "the menu's widgets carry the items in order";
  ASSERT_EQ(icon_events.size(), 1u);
  // The handler is given the very object that the creator holds, not another one for the same
  // icon.
  EXPECT_EQ(icon_of_event, created->get());
  EXPECT_EQ(icon_events[0].kind, TrayIconEvent::Kind::Click);
  EXPECT_EQ(icon_events[0].button, MouseButton::Left);
  EXPECT_EQ(icon_events[0].state, ButtonState::Up);
  EXPECT_EQ(menu_ids, std::vector<std::string>{"quit"});
  EXPECT_EQ(menu_app, app_handle);
  // run() kept the loop on the test's own thread, so that is the UI thread here, although the
  // events were delivered from the driver's thread.
  for (const auto& thread : handler_threads) EXPECT_EQ(thread, std::this_thread::get_id()) << "handlers run on the UI thread";
}

}  // namespace
}  // namespace qs::fw::test
