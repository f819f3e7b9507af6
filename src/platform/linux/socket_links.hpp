#pragma once
// Sockets as a process's open files show them: each entry of
// /proc/<pid>/fd is a link, and a socket's reads "socket:[<inode>]".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/unique_fd.hpp"

namespace qs::platform {

// The socket inode the link `entry` of an open fd folder names, or 0 when it
// names no socket (or has gone).
std::uint64_t socket_inode_at(int fd_folder, const char* entry);

// Where a process holds a socket: its fd folder, kept open, and the name of
// the descriptor in it. The open folder stays that process's: once it has
// ended, nothing can be read through it.
struct SocketPlace {
  UniqueFd fd_folder;
  std::string descriptor;
};

// Where the process holds the socket with this inode, found by reading every
// link of its fd folder under `proc_root`; nullopt when it holds no such
// socket or cannot be read.
std::optional<SocketPlace> find_socket(const std::filesystem::path& proc_root, std::uint32_t pid, std::uint64_t inode);

// Whether the descriptor is still that socket: one link read, by its name in
// the open folder, so the kernel walks no path to it.
bool socket_still_at(const SocketPlace& place, std::uint64_t inode);

}  // namespace qs::platform
