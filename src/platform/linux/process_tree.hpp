#pragma once
// A child's process tree on Linux: the child, started in a session of its
// own (so leading a process group that no process from outside the session
// can join), and every process descended from it. A process belongs while one
// of its chain of parents, itself included, is the child or a member of the
// child's group. The group keeps a process that lost its parent (a parent in
// between ended and it was handed to init); the chain keeps one that made a
// group or session of its own. Only processes started no earlier than the
// child count: an older one cannot descend from it. Out of reach: one that
// left the group and whose chain broke (a parent in between ended).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace qs::platform {

struct TreeRoot {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
};

// When a process started, also when it has ended but was not yet reaped.
std::optional<std::uint64_t> start_ticks_of(pid_t pid);

// Whether `pid` is the root or belongs to its tree. Meant while the root is
// not reaped: until then neither its id nor its group's names anyone else.
// Both look-ups read the process files under `proc` (made-up ones in tests).
bool in_process_tree(const TreeRoot& root, pid_t pid, const std::filesystem::path& proc = "/proc");

// The tree's processes that still run, the root left out, from all of /proc.
std::vector<pid_t> process_tree_members(const TreeRoot& root, const std::filesystem::path& proc = "/proc");

}  // namespace qs::platform
