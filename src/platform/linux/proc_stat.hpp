#pragma once
// The small /proc files the process look-ups read, relative to an open /proc
// folder. A process may end while its file is read, so a failure is an
// answer (nullopt), never an exception.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::platform {

// One process's /proc/<pid>/stat line, the fields we use.
struct ProcStat {
  std::string name;  // the kernel's command name, at most 15 bytes
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;  // the process group
  // Clock ticks after boot: with the id, it tells a process from a later one given the same id.
  std::uint64_t start_ticks = 0;

  // Ended but not yet reaped: it runs nothing any more.
  bool ended() const { return state == 'Z' || state == 'X'; }
};

// "pid (name) S ppid ... starttime ...": the name may hold blanks and
// parentheses, so it ends at the last ')'; the start time is field 22.
std::optional<ProcStat> parse_proc_stat(std::string_view line);

std::optional<ProcStat> read_proc_stat(int proc, pid_t pid);

// The newest process id the kernel has handed out (threads count too):
// while it stays the same, no process has started.
std::optional<std::uint64_t> newest_process_id(int proc);

// Seconds since boot, the clock start times count on.
std::optional<double> uptime_seconds(int proc);

// Every process the folder lists, in the order it lists them.
std::vector<pid_t> listed_processes(int proc);

}  // namespace qs::platform
