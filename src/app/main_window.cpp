/*
 * Shows or toggles the main window, looking it up on each call and doing nothing when it is not
 * there. The close hook turns a close request into a hide, so that the same window can be shown
 * again later.
 */
#include "app/main_window.hpp"

#include "app/supervision.hpp"
#include "config/app_config.hpp"
#include "state/backend.hpp"

namespace qs::app {
namespace {

std::shared_ptr<fw::Window> main_window(const fw::AppHandle& app) {
  return app->get_window(config::kMainWindowLabel);
}

void show_and_focus(fw::Window& window) {
  (void)window.show();
  (void)window.set_focus();
}

}  // namespace

void toggle_main_window(const fw::AppHandle& app) {
  auto window = main_window(app);
  if (!window) return;
  // A failed visibility query counts as hidden.
  if (window->is_visible().value_or(false)) {
    (void)window->hide();
  } else {
    show_and_focus(*window);
  }
}

void show_main_window(const fw::AppHandle& app) {
  if (auto window = main_window(app)) show_and_focus(*window);
}

void handle_window_close(fw::Window& window, fw::WindowEvent& event, const fw::AppHandle& app) {
  if (event.kind != fw::WindowEvent::Kind::CloseRequested || window.label() != config::kMainWindowLabel) return;
  // Returning before prevent_close lets the close go ahead.
  if (session_ending()) return;
  // Without a backend the notice is skipped, but the window still hides.
  if (auto backend = state::backend_state(*app)) tell_about_tray_once(*backend);
  (void)window.hide();
  event.prevent_close();
}

}  // namespace qs::app
