// The creation time the system keeps for the process.
#include <windows.h>

#include "sidecar/process_start.hpp"

namespace qs::sidecar {

std::optional<std::uint64_t> process_start(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (!process) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const BOOL read = GetProcessTimes(process, &created, &exited, &kernel, &user);
  // Running by the process object's state, not its exit code: a process may
  // end with any code, STILL_ACTIVE's 259 included.
  const bool still_running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  if (!read || !still_running) return std::nullopt;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace qs::sidecar
