// The start time in /proc/<pid>/stat (field 22, clock ticks after boot).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "sidecar/process_start.hpp"

namespace qs::sidecar {

std::optional<std::uint64_t> process_start(std::uint32_t pid) {
  // A plain read: the process may end meanwhile, and a failure is an answer.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  // The command name may hold blanks and parentheses: fields count from its last ')'.
  auto at = text.rfind(')');
  if (at == std::string_view::npos || at + 2 >= text.size()) return std::nullopt;
  // Field 3, the state: a process that has ended but was not yet reaped runs no more.
  if (text[at + 2] == 'Z') return std::nullopt;
  // After ") " comes field 3; the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    at = text.find(' ', at + 1);
    if (at == std::string_view::npos) return std::nullopt;
  }
  const auto begin = at + 1;
  const auto end = std::min(text.find(' ', begin), text.size());
  std::uint64_t start = 0;
  if (std::from_chars(text.data() + begin, text.data() + end, start).ec != std::errc{}) return std::nullopt;
  return start;
}

}  // namespace qs::sidecar
