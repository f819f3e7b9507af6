// What both process layers share: running a tool to its end.
#include "platform/process.hpp"

namespace qs::platform {

Result<Completed> run_to_completion(SpawnOptions options) {
  options.stdout_mode = OutputMode::Capture;
  options.stderr_mode = OutputMode::Capture;
  auto child = spawn(options);
  if (!child) return fail(child.error());
  (*child)->close_stdin();
  auto code = (*child)->wait();
  if (!code) return fail(code.error());
  return Completed{*code, (*child)->take_stdout(), (*child)->take_stderr()};
}

}  // namespace qs::platform
