// The creation time the system keeps for the process.
#include <windows.h>

#include "sidecar/process_start.hpp"

namespace qs::sidecar {

std::optional<std::uint64_t> process_start(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const BOOL read = GetProcessTimes(process, &created, &exited, &kernel, &user);
  DWORD code = 0;
  const BOOL still_running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  if (!read || !still_running) return std::nullopt;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace qs::sidecar
