#pragma once
// Sockets as a process's open files show them: each entry of
// /proc/<pid>/fd is a link, and a socket's reads "socket:[<inode>]".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qs::platform {

// The socket inode the link `entry` of an open fd folder names, or 0 when it
// names no socket (or has gone).
std::uint64_t socket_inode_at(int fd_folder, const char* entry);

// The name of the process's descriptor that is the socket with this inode,
// found by reading every link of its fd folder under `proc_root`; nullopt
// when it holds no such socket or cannot be read.
std::optional<std::string> descriptor_of_socket(const std::filesystem::path& proc_root, std::uint32_t pid,
                                                std::uint64_t inode);

// Whether the process's descriptor of that name is still the socket: one link read.
bool descriptor_is_socket(const std::filesystem::path& proc_root, std::uint32_t pid, const std::string& descriptor,
                          std::uint64_t inode);

}  // namespace qs::platform
