#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "app/big_stack_thread.hpp"
#include "app/main_window.hpp"
#include "app/quit.hpp"
#include "app/setup.hpp"
#include "config/assets/embedded_assets.hpp"
#include "commands/invoke_handler.hpp"
#include "config/app_config.hpp"
#include "core/log.hpp"
#include "framework/builder.hpp"

namespace qs::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fail_start(const char* what, const std::string& description) {
  std::fprintf(stderr, "%s: %s\n", what, description.c_str());
  std::exit(101);
}

}  // namespace

void run() {
  log::init_from_environment();

  // The window hook is registered before the application exists; it reaches
  // the application through this slot, filled right after the build.
  auto app_slot = std::make_shared<fw::AppHandle>();

  fw::Builder builder;
  builder.single_instance(on_second_instance)
      .shell_facility()
      .opener_facility()
      .setup(setup_app)
      .on_window_event([app_slot](fw::Window& window, fw::WindowEvent& event) {
        if (*app_slot) handle_window_close(window, event, *app_slot);
      })
      .invoke_handler(commands::invoke_handler);

  // The context is large; it is assembled on a thread with a roomy stack.
  std::optional<fw::Context> context;
  const auto thread = run_on_thread_with_stack(kContextStackBytes, [&context] {
    context = config::build_generated_context(config::make_embedded_assets());
  });
  if (!thread) fail_start("unable to create thread with 8MiB stack", thread.error().message);
  if (!context) {
    std::fprintf(stderr, "the compiled-in application context failed during its creation\n");
    std::exit(101);
  }

  auto application = builder.build(std::move(*context));
  if (!application) fail_start("error while building Quillshade Desktop", application.error().message);
  *app_slot = (*application)->handle();
  (*application)->run(on_run_event);
  // The event loop ends the process; a virtual call cannot tell the compiler so.
  std::unreachable();
}

}  // namespace qs::app
