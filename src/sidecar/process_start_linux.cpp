#include <fcntl.h>

#include "core/unique_fd.hpp"
#include "platform/linux/proc_stat.hpp"
#include "sidecar/process_start.hpp"

namespace qs::sidecar {

std::optional<std::uint64_t> process_start(std::uint32_t pid) {
  const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return std::nullopt;
  const auto stat = platform::read_proc_stat(proc.get(), static_cast<pid_t>(pid));
  // A process that has ended but was not yet reaped runs no more.
  if (!stat || stat->ended()) return std::nullopt;
  return stat->start_ticks;
}

}  // namespace qs::sidecar
