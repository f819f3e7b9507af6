#include "socket_owners/socket_holders_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/unique_fd.hpp"
#include "platform/linux/proc_stat.hpp"
#include "platform/linux/socket_links.hpp"

namespace qs::socket_owners {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool past(const OwnerTables& tables) { return tables.deadline && SteadyClock::now() >= *tables.deadline; }

using Directory = std::unique_ptr<DIR, int (*)(DIR*)>;

// A directory's entries read from its own descriptor, which stays open.
Directory directory_at(int folder, const char* path) {
  const int fd = ::openat(folder, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Directory(nullptr, ::closedir);
  Directory directory(::fdopendir(fd), ::closedir);
  if (!directory) ::close(fd);
  return directory;
}

// Every process under the folder, sorted; empty when it cannot be read.
std::vector<std::uint32_t> processes_in(int proc) {
  std::vector<std::uint32_t> pids;
  for (const auto pid : platform::listed_processes(proc)) pids.push_back(static_cast<std::uint32_t>(pid));
  std::sort(pids.begin(), pids.end());
  return pids;
}

// When the process started, which tells it from a later process with the
// same id; nullopt when it has ended.
std::optional<std::uint64_t> start_time(int proc, std::uint32_t pid) {
  const auto stat = platform::read_proc_stat(proc, static_cast<pid_t>(pid));
  if (!stat) return std::nullopt;
  return stat->start_ticks;
}

// Adds the process to the holders of each of the inodes it holds. Each link
// is read relative to its folder, so the kernel walks no path twice.
void look_at_process(int proc, std::uint32_t pid, const std::set<std::uint64_t>& inodes, Holders& holders) {
  if (inodes.empty()) return;
  const auto path = std::to_string(pid) + "/fd";
  const auto fds = directory_at(proc, path.c_str());
  if (!fds) return;
  const int folder = ::dirfd(fds.get());
  while (const dirent* fd = ::readdir(fds.get())) {
    if (fd->d_name[0] == '.') continue;
    const auto inode = platform::socket_inode_at(folder, fd->d_name);
    if (inode != 0 && inodes.contains(inode)) holders[inode].insert(pid);
  }
}

std::set<std::uint64_t> joined(const std::set<std::uint64_t>& a, const std::set<std::uint64_t>& b) {
  std::set<std::uint64_t> both = a;
  both.insert(b.begin(), b.end());
  return both;
}

Holders only(const Holders& holders, const std::set<std::uint64_t>& inodes) {
  Holders kept;
  for (const auto& [inode, pids] : holders)
    if (inodes.contains(inode)) kept.emplace(inode, pids);
  return kept;
}

}  // namespace

std::optional<Holders> SocketHolders::walk_all(const std::set<std::uint64_t>& wanted,
                                               const std::set<std::uint64_t>& listeners, const OwnerTables& tables) {
  const UniqueFd proc(::open(tables.proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return Holders{};
  Remembered seen{.proc_root = tables.proc_root};
  seen.last_pid = platform::newest_process_id(proc.get());
  seen.known_pids = processes_in(proc.get());
  const auto inodes = joined(wanted, listeners);
  Holders holders;
  for (const auto pid : seen.known_pids) {
    if (past(tables)) return std::nullopt;
    look_at_process(proc.get(), pid, inodes, holders);
  }
  seen.listener_holders = only(holders, listeners);
  for (const auto& [inode, pids] : seen.listener_holders)
    for (const auto pid : pids)
      if (const auto started = start_time(proc.get(), pid)) seen.start_times[pid] = *started;
  seen.walked_at = clock_->now();
  if (!listeners.empty()) {
    std::lock_guard lock(mutex_);
    // Listeners not asked about for a while are gone or of no interest.
    std::erase_if(remembered_, [&](const auto& entry) { return seen.walked_at - entry.second.walked_at >= full_walk_interval_; });
    remembered_[listeners] = std::move(seen);
  }
  return only(holders, wanted);
}

std::optional<Holders> SocketHolders::find(const std::set<std::uint64_t>& wanted,
                                           const std::set<std::uint64_t>& listeners, const OwnerTables& tables) {
  if (past(tables)) return std::nullopt;
  std::optional<Remembered> remembered;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = remembered_.find(listeners); found != remembered_.end()) remembered = found->second;
  }
  if (!remembered || remembered->proc_root != tables.proc_root ||
      clock_->now() - remembered->walked_at >= full_walk_interval_)
    return walk_all(wanted, listeners, tables);
  Remembered& known = *remembered;

  const UniqueFd proc(::open(tables.proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return walk_all(wanted, listeners, tables);
  // The listeners' holders are still the processes that were walked.
  std::set<std::uint32_t> candidates;
  for (const auto& [inode, pids] : known.listener_holders) candidates.insert(pids.begin(), pids.end());
  for (const auto pid : candidates) {
    const auto started = known.start_times.find(pid);
    if (started == known.start_times.end() || start_time(proc.get(), pid) != started->second)
      return walk_all(wanted, listeners, tables);
  }

  // Processes that appeared since may hold any of them: they are read whole.
  // When none has started, the folder is not even listed.
  const auto last_pid = platform::newest_process_id(proc.get());
  const bool none_started = last_pid && last_pid == known.last_pid;
  const auto pids = none_started ? known.known_pids : processes_in(proc.get());
  std::vector<std::uint32_t> appeared;
  std::set_difference(pids.begin(), pids.end(), known.known_pids.begin(), known.known_pids.end(),
                      std::back_inserter(appeared));
  const auto inodes = joined(wanted, listeners);
  Holders holders;
  for (const auto pid : appeared) {
    if (past(tables)) return std::nullopt;
    look_at_process(proc.get(), pid, inodes, holders);
  }
  // Our connection's end is held by whoever accepted it from a listener.
  std::set<std::uint64_t> ends;
  std::set_difference(wanted.begin(), wanted.end(), listeners.begin(), listeners.end(),
                      std::inserter(ends, ends.end()));
  for (const auto pid : candidates) {
    if (past(tables)) return std::nullopt;
    look_at_process(proc.get(), pid, ends, holders);
  }
  // An end found nowhere among them may have gone elsewhere: everyone is asked.
  for (const auto inode : ends)
    if (!holders.contains(inode)) return walk_all(wanted, listeners, tables);

  for (const auto& [inode, pids] : known.listener_holders) holders[inode].insert(pids.begin(), pids.end());
  known.listener_holders = only(holders, listeners);
  for (const auto pid : appeared)
    if (const auto started = start_time(proc.get(), pid))
      for (const auto& [inode, holding] : known.listener_holders)
        if (holding.contains(pid)) known.start_times[pid] = *started;
  known.known_pids = pids;
  known.last_pid = last_pid;
  {
    std::lock_guard lock(mutex_);
    // Kept only when no walk replaced it meanwhile.
    if (auto current = remembered_.find(listeners);
        current != remembered_.end() && current->second.walked_at == known.walked_at)
      current->second = std::move(known);
  }
  return only(holders, wanted);
}

std::set<std::uint64_t> sockets_held(std::uint32_t pid, const std::set<std::uint64_t>& inodes,
                                     const OwnerTables& tables) {
  const UniqueFd proc(::open(tables.proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return {};
  Holders holders;
  look_at_process(proc.get(), pid, inodes, holders);
  std::set<std::uint64_t> held;
  for (const auto& [inode, pids] : holders) held.insert(inode);
  return held;
}

SocketHolders& shared_socket_holders() {
  static SocketHolders holders;
  return holders;
}

}  // namespace qs::socket_owners
