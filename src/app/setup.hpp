#pragma once
#include "core/result.hpp"
#include "framework/app.hpp"

namespace qs::app {

// Runs once on the user-interface thread when the event loop is ready: builds
// every long-lived object, registers Backend, starts the background work,
// builds the tray icon and shows the main window.
Result<> setup_app(const fw::AppHandle& app);

}  // namespace qs::app
