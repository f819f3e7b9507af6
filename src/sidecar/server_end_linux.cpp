#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "chatgpt/socket_diag_linux.hpp"
#include "sidecar/server_end.hpp"

namespace qs::sidecar {
namespace {

bool holds_socket(std::uint32_t pid, const std::string& link) {
  const auto folder = "/proc/" + std::to_string(pid) + "/fd";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
  if (!listing) {
    ::close(fd);
    return false;
  }
  char target[64];
  while (const dirent* entry = ::readdir(listing.get())) {
    if (entry->d_name[0] == '.') continue;
    const auto got = ::readlinkat(fd, entry->d_name, target, sizeof target);
    if (got > 0 && std::string_view(target, static_cast<std::size_t>(got)) == link) return true;
  }
  return false;
}

bool held_by_one_of(std::uint64_t inode, const std::vector<std::uint32_t>& pids) {
  const auto link = "socket:[" + std::to_string(inode) + "]";
  return std::any_of(pids.begin(), pids.end(), [&](std::uint32_t pid) { return holds_socket(pid, link); });
}

}  // namespace

bool server_end_held_by_one_of(const net::ConnectionEnds& ends, const std::vector<std::uint32_t>& pids) {
  if (pids.empty()) return false;
  // Our connection came through one of the port's listeners and was, or will
  // be, accepted by a holder of it: when every one is held by those
  // processes, so is the server end. One row dump instead of the full look-up.
  const auto listeners = chatgpt::diag_listeners({});
  if (!listeners) return false;
  bool any = false;
  for (const auto& row : *listeners) {
    if (row.local.port != ends.remote.port) continue;
    if (row.owner == 0 || !held_by_one_of(row.owner, pids)) return false;
    any = true;
  }
  return any;
}

}  // namespace qs::sidecar
