/*
 * Decides whether a process belongs to a child's tree by climbing from it through its parents. The
 * climb takes its stat records from a look-up function, so one rule serves both questions: a
 * single pid reads /proc live at each step, while the member list first loads the whole table and
 * climbs in memory. Callers record the root's start ticks beforehand, since pid and start together
 * identify it.
 */
#include "platform/linux/process_tree.hpp"

#include <fcntl.h>

#include <map>

#include "core/unique_fd.hpp"
#include "platform/linux/proc_stat.hpp"

namespace qs::platform {
namespace {

// Deeper chains than this are not followed: a loop cannot form, but a
// process table read while it changes may show one.
constexpr int kMaxChain = 256;

UniqueFd open_proc(const std::filesystem::path& proc = "/proc") {
  return UniqueFd(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The chain walk on any source of stat records.
template <class Lookup>
bool chain_reaches(const TreeRoot& root, pid_t pid, Lookup&& stat_of) {
  pid_t at = pid;
  for (int step = 0; step < kMaxChain && at > 0; ++step) {
    const std::optional<ProcStat> stat = stat_of(at);
    // Checked at every step: once the climb meets a process older than the root, nothing above it
    // can be the root.
    if (!stat || stat->start_ticks < root.start_ticks) return false;
    // The same id with a later start is another process that was given the root's id, so it does
    // not count.
    if (at == root.pid) return stat->start_ticks == root.start_ticks;
    // Group membership settles it without reaching the root, which matters when a parent in
    // between has ended.
    if (stat->group == root.pid) return true;
    at = stat->parent;
  }
  return false;
}

}  // namespace

std::optional<std::uint64_t> start_ticks_of(pid_t pid) {
  const auto proc = open_proc();
  if (!proc) return std::nullopt;
  const auto stat = read_proc_stat(proc.get(), pid);
  if (!stat) return std::nullopt;
  return stat->start_ticks;
}

bool in_process_tree(const TreeRoot& root, pid_t pid, const std::filesystem::path& proc_folder) {
  const auto proc = open_proc(proc_folder);
  if (!proc) return false;
  return chain_reaches(root, pid, [&](pid_t at) { return read_proc_stat(proc.get(), at); });
}

std::vector<pid_t> process_tree_members(const TreeRoot& root, const std::filesystem::path& proc_folder) {
  std::vector<pid_t> members;
  const auto proc = open_proc(proc_folder);
  if (!proc) return members;
  std::map<pid_t, ProcStat> table;
  for (const pid_t pid : listed_processes(proc.get()))
    if (auto stat = read_proc_stat(proc.get(), pid)) table.emplace(pid, std::move(*stat));
  const auto from_table = [&](pid_t at) -> std::optional<ProcStat> {
    const auto found = table.find(at);
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
  for (const auto& [pid, stat] : table) {
    // Ended processes are not reported, but they stay in the table so that a chain can still be
    // followed through them.
    if (pid == root.pid || stat.ended()) continue;
    if (chain_reaches(root, pid, from_table)) members.push_back(pid);
  }
  return members;
}

}  // namespace qs::platform
