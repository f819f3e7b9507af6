#pragma once
// The tray icon "main-tray": a left click shows or hides the main window; its
// menu opens the window or quits.
#include "core/result.hpp"
#include "framework/app.hpp"

namespace qs::app {

inline constexpr std::string_view kTrayId = "main-tray";

Result<> build_tray_icon(const fw::AppHandle& app);
void on_tray_icon_event(fw::TrayIcon& tray, const fw::TrayIconEvent& event);
void on_tray_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event);

}  // namespace qs::app
