#pragma once

namespace qs::app {

// Starts the logger, assembles the application and runs its event loop until
// the program exits. Never returns.
[[noreturn]] void run();

}  // namespace qs::app
