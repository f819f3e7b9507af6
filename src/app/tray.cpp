/*
 * Describes the tray icon to the framework and turns its later events into calls on the main
 * window or the quit road. The menu ids set while building must match those compared in the menu
 * handler.
 */
#include "app/tray.hpp"

#include "app/main_window.hpp"
#include "app/quit.hpp"
#include "config/app_config.hpp"

namespace qs::app {

Result<> build_tray_icon(const fw::AppHandle& app) {
  fw::TrayIconSpec blueprint;
  blueprint.id = std::string(kTrayId);
  blueprint.icon = app->context().default_window_icon;
  blueprint.tooltip = std::string(config::kProductName);
  blueprint.menu = {
      {"open", "Open Quillshade Desktop", true},
      {"quit", "Quit Quillshade Desktop", true},
  };
  // A left click toggles the window, so it must not open the menu too.
  blueprint.show_menu_on_left_click = false;
  blueprint.on_menu_event = on_tray_menu_event;
  blueprint.on_icon_event = on_tray_icon_event;
  auto tray = app->create_tray_icon(std::move(blueprint));
  if (!tray) return fail(tray.error());
  return ok();
}

void on_tray_icon_event(fw::TrayIcon& tray, const fw::TrayIconEvent& event) {
  // Only the release counts; acting on the press as well would toggle twice.
  if (event.kind == fw::TrayIconEvent::Kind::Click && event.button == fw::MouseButton::Left &&
      event.state == fw::ButtonState::Up)
    toggle_main_window(tray.app());
}

void on_tray_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event) {
  if (event.id == "open") {
    show_main_window(app);
  } else if (event.id == "quit") {
    quit_app(app);
  }
}

}  // namespace qs::app
