#pragma once
// The main window lives for the whole run: closing it hides it to the tray.
#include "framework/app.hpp"

namespace qs::app {

void toggle_main_window(const fw::AppHandle& app);
void show_main_window(const fw::AppHandle& app);

// The window-event hook: a close request of "main" hides it instead (and the
// first time tells the user the program is still in the tray).
void handle_window_close(fw::Window& window, fw::WindowEvent& event, const fw::AppHandle& app);

}  // namespace qs::app
