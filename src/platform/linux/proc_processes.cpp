#include "platform/linux/proc_processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

namespace qs::platform {
namespace {

std::optional<pid_t> parse_pid(std::string_view text) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc{} || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold blanks
// and parentheses, so it ends at the last ')'.
// A process may end while its file is read (the read then fails with ESRCH),
// so plain system calls: a failure is an answer, never an exception.
std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  if (got < 0) return std::nullopt;
  return text;
}

}  // namespace

std::optional<ProcessEntry> read_process(pid_t pid) {
  const auto contents = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!contents) return std::nullopt;
  const std::string& stat = *contents;
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  // ") S 1234 ...": the state, then the parent.
  const std::string_view rest = std::string_view(stat).substr(close + 1);
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  const char state = rest[1];
  pid_t parent = 0;
  const auto digits = rest.substr(3);
  if (std::from_chars(digits.data(), digits.data() + digits.size(), parent).ec != std::errc{}) return std::nullopt;
  return ProcessEntry{pid, parent, stat.substr(open + 1, close - open - 1), state == 'Z' || state == 'X'};
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> processes;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return processes;
  while (const dirent* entry = readdir(proc.get())) {
    const auto pid = parse_pid(entry->d_name);
    if (!pid) continue;
    if (auto process = read_process(*pid)) processes.push_back(std::move(*process));
  }
  return processes;
}

std::vector<pid_t> running_processes_named(const std::vector<ProcessEntry>& processes, std::string_view name) {
  std::vector<pid_t> pids;
  for (const auto& process : processes)
    if (!process.zombie && process.name == name) pids.push_back(process.pid);
  return pids;
}

std::vector<pid_t> process_trees(const std::vector<ProcessEntry>& processes, const std::vector<pid_t>& roots) {
  std::vector<pid_t> tree = roots;
  for (std::size_t next = 0; next < tree.size(); ++next)
    for (const auto& process : processes)
      if (process.parent == tree[next] && std::find(tree.begin(), tree.end(), process.pid) == tree.end())
        tree.push_back(process.pid);
  return tree;
}

}  // namespace qs::platform
