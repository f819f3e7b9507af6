#pragma once
// What the program assembles before its event loop runs: the builder with
// the program's facilities, hooks and command handler, the compiled-in
// context and the application itself. An error carries the whole line that
// goes to standard error before the program exits with code 101.
#include <cstddef>
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "framework/builder.hpp"

namespace qs::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

using ContextFactory = std::function<fw::Context()>;

// The compiled-in context with the embedded pages.
fw::Context compiled_in_context();

// Builds the context on a thread of its own with a roomy stack and waits for
// it. Neither a thread that cannot be started nor a build that throws ends
// the program here.
Result<fw::Context> build_context_on_own_thread(const ContextFactory& make = compiled_in_context,
                                                std::size_t stack_bytes = kContextStackBytes);

// The program's application with `setup` as its set-up hook (setup_app in
// the program). On a second launch the single-instance facility hands the
// arguments over and ends this process here, with exit code 0.
Result<std::unique_ptr<fw::Application>> build_program(fw::SetupHook setup);

}  // namespace qs::app
