/*
 * Puts the application together in a fixed order: hooks go on the builder, the context is made on
 * a separate thread, its page release delay is adjusted, and the builder turns it all into an
 * application. A failing step returns early with an error that says what failed. The window hook
 * shares a handle slot with build_program, which stays empty until the build succeeds.
 */
#include "app/assembly.hpp"

#include <exception>
#include <optional>
#include <string>

#include "app/big_stack_thread.hpp"
#include "app/main_window.hpp"
#include "app/page_release.hpp"
#include "app/quit.hpp"
#include "commands/invoke_handler.hpp"
#include "config/app_config.hpp"
#include "config/assets/embedded_assets.hpp"

namespace qs::app {

fw::Context compiled_in_context() { return config::build_generated_context(config::make_embedded_assets()); }

Result<fw::Context> build_context_on_own_thread(const ContextFactory& make, std::size_t stack_bytes) {
  std::optional<fw::Context> context;
  std::string failure = "no context";
  // Capturing the locals by reference works because the call joins the thread before it returns.
  const auto thread = run_on_thread_with_stack(stack_bytes, [&] {
    // Nothing may unwind out of the thread: that would abort the program.
    try {
      context = make();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown error";
    }
  });
  // Tested first, because without a thread make() never ran and there is no failure text of its
  // own to report.
  if (!thread) return fail(thread.error().wrapped("unable to create thread with 8MiB stack"));
  if (!context) return fail(Error(failure).wrapped("the compiled-in application context failed during its creation"));
  return std::move(*context);
}

Result<std::unique_ptr<fw::Application>> build_program(fw::SetupHook setup) {
  // The window hook is registered before the application exists; it reaches
  // the application through this slot, filled right after the build.
  auto app_slot = std::make_shared<fw::AppHandle>();

  fw::Builder builder;
  builder.single_instance(on_second_instance)
      .shell_facility()
      .opener_facility()
      .setup(std::move(setup))
      .on_window_event([app_slot](fw::Window& window, fw::WindowEvent& event) {
        // An event that arrives during the build finds the slot empty and is left alone.
        if (*app_slot) handle_window_close(window, event, *app_slot);
      })
      .invoke_handler(commands::invoke_handler);

  auto context = build_context_on_own_thread();
  if (!context) return fail(context.error());
  // Must come before the build, which takes the context over; the delay already set serves as the
  // fallback.
  context->config.page_release_delay = page_release_delay(context->config.page_release_delay);
  auto application = builder.build(std::move(*context));
  if (!application) return fail(application.error().wrapped("error while building Quillshade Desktop"));
  *app_slot = (*application)->handle();
  return application;
}

}  // namespace qs::app
