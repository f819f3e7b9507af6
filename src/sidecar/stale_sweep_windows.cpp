// The stale-engine sweep on Windows: one hidden PowerShell command that ends
// node.exe processes running this program's engine script.
#include "platform/process.hpp"
#include "platform/windows/system_tool.hpp"
#include "platform/windows/windows_platform.hpp"
#include "sidecar/path_text.hpp"
#include "sidecar/stale_sweep.hpp"

namespace qs::sidecar {

std::filesystem::path system_powershell() { return platform::WindowsTools::in_system_folder().powershell; }

void end_stale_engines(const std::filesystem::path& script, std::uint16_t port,
                       const std::filesystem::path& powershell, std::chrono::milliseconds limit) {
  const auto text = path_text(script);
  if (text.empty()) return;
  const auto command = stale_sweep_script(text, port);
  platform::SpawnOptions options;
  options.program = powershell;
  options.args = {"-NoProfile", "-NonInteractive", "-EncodedCommand", encoded_command(command)};
  options.stdout_mode = platform::OutputMode::Inherit;
  options.stderr_mode = platform::OutputMode::Inherit;
  // Neither a failure to start PowerShell nor its exit code matters.
  (void)platform::run_system_tool(std::move(options), limit);
}

}  // namespace qs::sidecar
