#pragma once
// The process list from /proc: what the Linux stand-in uses in place of
// tasklist and taskkill.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qs::platform {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;  // the kernel's command name, at most 15 bytes
  bool zombie = false;
};

// One process as its /proc/<pid>/stat shows it now; nullopt once it has ended.
std::optional<ProcessEntry> read_process(pid_t pid);

// Every process readable under /proc; one that ends meanwhile is left out.
std::vector<ProcessEntry> list_processes();

// The processes named `name` that still run (zombies left out). A name is
// no identity (any program can take one): ChatGPT is told by its executable.
std::vector<pid_t> running_processes_named(const std::vector<ProcessEntry>& processes, std::string_view name);

// The given processes and all their descendants, parents before children.
std::vector<pid_t> process_trees(const std::vector<ProcessEntry>& processes, const std::vector<pid_t>& roots);

}  // namespace qs::platform
