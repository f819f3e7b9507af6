/*
 * Turns text files under an open /proc folder into typed values. One helper reads the start of a
 * file and small parsers pick numbers out of it; a failure at either stage comes back as nullopt.
 * The folder listing instead gives an empty vector when it cannot be opened. Callers pass and keep
 * their own descriptor, so many reads can share a single open of /proc.
 */
#include "platform/linux/proc_stat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <memory>

#include "core/unique_fd.hpp"

namespace qs::platform {
namespace {

// The start of a small file under the folder; enough for every field we read.
std::optional<std::string> read_small(int folder, const std::string& path) {
  const UniqueFd file(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  char buffer[1024];
  const auto got = ::read(file.get(), buffer, sizeof buffer);
  if (got <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

// Text after the number is allowed, so an uptime of "350.25 1200.10" gives 350.25; text that does
// not begin with a number gives nullopt.
template <class Number>
std::optional<Number> number_at_start(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

std::optional<pid_t> pid_named(std::string_view name) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The whole name must be digits, which keeps entries such as "self", "uptime" and "." out of the
  // list.
  if (error != std::errc{} || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStat stat{.name = std::string(line.substr(open + 1, close - open - 1))};
  // ") S ppid ...": the state is field 3, the parent field 4.
  std::string_view rest = line.substr(close + 1);
  // The shortest text accepted is " S 1": a blank, the state letter, a blank and the start of the
  // parent.
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  stat.state = rest[1];
  const auto parent = number_at_start<pid_t>(rest.substr(3));
  if (!parent) return std::nullopt;
  stat.parent = *parent;
  // Field 5, after the parent's.
  {
    // Searching from index 3 passes the blanks around the state, so the first one found is the one
    // after the parent.
    const auto blank = rest.find(' ', 3);
    if (blank == std::string_view::npos) return std::nullopt;
    const auto group = number_at_start<pid_t>(rest.substr(blank + 1));
    if (!group) return std::nullopt;
    stat.group = *group;
  }
  // Here rest starts at the blank before field 3. Each round cuts up to the next blank, looking
  // from index 1 to pass the current one, so 19 rounds leave it at the blank before field 22.
  for (int field = 3; field < 22; ++field) {
    const auto blank = rest.find(' ', 1);
    if (blank == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(blank);
  }
  const auto start = number_at_start<std::uint64_t>(rest.substr(1));
  if (!start) return std::nullopt;
  stat.start_ticks = *start;
  return stat;
}

std::optional<ProcStat> read_proc_stat(int proc, pid_t pid) {
  const auto text = read_small(proc, std::to_string(pid) + "/stat");
  return text ? parse_proc_stat(*text) : std::nullopt;
}

std::optional<std::uint64_t> newest_process_id(int proc) {
  const auto text = read_small(proc, "sys/kernel/ns_last_pid");
  return text ? number_at_start<std::uint64_t>(*text) : std::nullopt;
}

std::optional<double> uptime_seconds(int proc) {
  const auto text = read_small(proc, "uptime");
  return text ? number_at_start<double>(*text) : std::nullopt;
}

std::vector<pid_t> listed_processes(int proc) {
  std::vector<pid_t> pids;
  // Opening "." gives the listing a descriptor and read position of its own: closedir closes that
  // one, and the caller's stays open and unmoved.
  const int fd = ::openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pids;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
  if (!listing) {
    ::close(fd);
    return pids;
  }
  while (const dirent* entry = ::readdir(listing.get()))
    if (const auto pid = pid_named(entry->d_name)) pids.push_back(*pid);
  return pids;
}

}  // namespace qs::platform
