#include "app/tray.hpp"

#include "app/main_window.hpp"
#include "app/quit.hpp"
#include "config/app_config.hpp"

namespace qs::app {

Result<> build_tray_icon(const fw::AppHandle& app) {
  fw::TrayIconSpec spec;
  spec.id = std::string(kTrayId);
  spec.icon = app->context().default_window_icon;
  spec.tooltip = std::string(config::kProductName);
  spec.menu = {
      {"open", "Open Quillshade Desktop", true},
      {"quit", "Quit Quillshade Desktop", true},
  };
  spec.show_menu_on_left_click = false;
  spec.on_menu_event = on_tray_menu_event;
  spec.on_icon_event = on_tray_icon_event;
  auto tray = app->create_tray_icon(std::move(spec));
  if (!tray) return fail(tray.error());
  return ok();
}

void on_tray_icon_event(fw::TrayIcon& tray, const fw::TrayIconEvent& event) {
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
