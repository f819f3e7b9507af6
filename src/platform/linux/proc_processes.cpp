/*
 * Takes snapshots of the process table and answers questions about them from memory. Both look-ups
 * open /proc and read stat files relative to that descriptor, giving an empty result when it
 * cannot be opened. The name filter and the tree walk then use just the entries passed in, so a
 * pid they return may have ended by the time a caller acts on it.
 */
#include "platform/linux/proc_processes.hpp"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/unique_fd.hpp"
#include "platform/linux/proc_stat.hpp"

namespace qs::platform {
namespace {

UniqueFd open_proc() { return UniqueFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

std::optional<ProcessEntry> entry_of(int proc, pid_t pid) {
  auto stat = read_proc_stat(proc, pid);
  if (!stat) return std::nullopt;
  return ProcessEntry{pid, stat->parent, std::move(stat->name), stat->ended()};
}

}  // namespace

std::optional<ProcessEntry> read_process(pid_t pid) {
  const auto proc = open_proc();
  return proc ? entry_of(proc.get(), pid) : std::nullopt;
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> processes;
  const auto proc = open_proc();
  if (!proc) return processes;
  for (const auto pid : listed_processes(proc.get()))
    if (auto process = entry_of(proc.get(), pid)) processes.push_back(std::move(*process));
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
  // Walks by index because the list grows, and may move, during the loop. With 11 a child of root
  // 10 and 12 a child of 11, it becomes 10 11 12; the find stops repeats, so even a cycle ends.
  for (std::size_t next = 0; next < tree.size(); ++next)
    for (const auto& process : processes)
      if (process.parent == tree[next] && std::find(tree.begin(), tree.end(), process.pid) == tree.end())
        tree.push_back(process.pid);
  return tree;
}

}  // namespace qs::platform
