#pragma once
// What each process under /proc runs, kept between looks. The ChatGPT
// watcher asks on every pass whether an installer or ChatGPT runs, and
// reading every process's files each time costs a file or two per process
// on the machine, so a busy desktop would make a waiting program busy.
//
// What a process runs is fixed once it has started its program: a process
// is read when it is first seen, again on every look while it is young (it
// may not have started its program yet), and every process again at least
// once a reread interval (one that started another program late). Processes
// that started since the last look are told by their ids: the kernel hands
// ids out in a cycle, so they lie between the newest id then and now, and a
// recycled id is read afresh too. While the newest id has not moved, the
// folder is not even listed.
//
// The cache only says which processes may match; each caller confirms a
// match afresh before answering.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.hpp"

namespace qs::platform {

inline constexpr auto PROCESS_REREAD_INTERVAL = std::chrono::seconds(60);
inline constexpr auto PROCESS_YOUNG_AGE = std::chrono::seconds(2);

struct CachedProcess {
  std::string name;  // the kernel's command name
  // The file it runs, as its link shows it; nullopt when unreadable (another user's).
  std::optional<std::filesystem::path> executable;
};

struct ProcessCacheOptions {
  std::filesystem::path proc_root = "/proc";
  std::shared_ptr<Clock> clock = system_clock();
  std::chrono::nanoseconds reread_interval = PROCESS_REREAD_INTERVAL;
  std::chrono::nanoseconds young_age = PROCESS_YOUNG_AGE;
};

class ProcessCache {
 public:
  explicit ProcessCache(ProcessCacheOptions options = {});

  // Whether a process that `may_match` picks from the cache passes `confirm`,
  // which reads that process afresh. Zombies are never picked.
  bool any(const std::function<bool(const CachedProcess&)>& may_match, const std::function<bool(pid_t)>& confirm);

  // The next look reads every process again, as when the reread interval has passed.
  void read_all_on_next_look();

  // Something may be starting a program in a process that runs already (an
  // exec told by the file it opens). The exec opens the file before the
  // process shows that it runs it, so a look in between still reads the old
  // program: every look reads every process again until one made a young
  // age after this call, by when the exec has long finished.
  void read_all_while_a_start_settles();

 private:
  struct Entry {
    CachedProcess process;
    bool young = false;
  };

  void refresh();
  void read_all(int proc, std::optional<std::uint64_t> newest);
  void read_into(int proc, pid_t pid, std::map<pid_t, Entry>& entries, std::optional<double>& uptime);

  ProcessCacheOptions options_;
  std::mutex mutex_;
  std::map<pid_t, Entry> entries_;
  std::optional<std::uint64_t> newest_id_;
  std::optional<Clock::Monotonic::time_point> read_all_at_;
  // Looks up to the first one made at or after this read every process.
  std::optional<Clock::Monotonic::time_point> start_settles_at_;
};

}  // namespace qs::platform
