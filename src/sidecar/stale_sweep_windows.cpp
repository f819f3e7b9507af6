// The stale-engine sweep on Windows: one hidden PowerShell lists the node.exe
// processes with their command lines and whether each listens on the engine
// port; the leftover engines among them are judged here and ended.
#include <windows.h>

#include <string>

#include "platform/process.hpp"
#include "platform/windows/system_tool.hpp"
#include "platform/windows/windows_platform.hpp"
#include "sidecar/path_text.hpp"
#include "sidecar/stale_sweep.hpp"

namespace qs::sidecar {
namespace {

// Ends the process when it is still node.exe: an id freed since the listing
// and given to another program leaves that program alone.
void end_node(std::uint32_t pid) {
  const HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return;
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  if (QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
    image.resize(length);
    const auto name = image.substr(image.find_last_of(L"\\/") + 1);
    if (CompareStringOrdinal(name.c_str(), -1, L"node.exe", -1, TRUE) == CSTR_EQUAL) (void)TerminateProcess(process, 1);
  }
  CloseHandle(process);
}

}  // namespace

std::filesystem::path system_powershell() { return platform::WindowsTools::in_system_folder().powershell; }

void end_stale_engines(const std::filesystem::path& script, std::uint16_t port,
                       const std::filesystem::path& powershell, std::chrono::milliseconds limit) {
  const auto text = path_text(script);
  if (text.empty()) return;
  platform::SpawnOptions options;
  options.program = powershell;
  options.args = {"-NoProfile", "-NonInteractive", "-EncodedCommand", encoded_command(node_listing_script(port))};
  options.stdout_mode = platform::OutputMode::Capture;
  options.stderr_mode = platform::OutputMode::Inherit;
  // A PowerShell that cannot start, fails or runs over its limit ends nothing.
  const auto listing = platform::run_system_tool(std::move(options), limit);
  if (!listing) return;
  for (const auto pid : stale_engines_among(read_node_listing(listing->stdout_text), text)) end_node(pid);
}

}  // namespace qs::sidecar
