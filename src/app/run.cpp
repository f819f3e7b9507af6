#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/assembly.hpp"
#include "app/quit.hpp"
#include "app/setup.hpp"
#include "core/log.hpp"

namespace qs::app {

void run() {
  log::init_from_environment();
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
