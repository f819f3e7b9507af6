#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/assembly.hpp"
#include "app/quit.hpp"
#include "app/setup.hpp"
#include "core/log.hpp"
#include "framework/runtime.hpp"

namespace qs::app {

void run() {
  log::init_from_environment();
  // From the first moment a quit signal ends the program with code 0, and
  // once set-up starts anything it takes the quit roads.
  (void)fw::register_early_quit_signal();
  auto application = build_program(setup_app);
  if (!application) {
    std::fprintf(stderr, "%s\n", application.error().message.c_str());
    std::exit(101);
  }
  (*application)->run(on_run_event);
  // The event loop ends the process; a virtual call cannot tell the compiler so.
  std::unreachable();
}

}  // namespace qs::app
