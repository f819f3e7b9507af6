/*
 * Finds which descriptor of a process refers to a given socket, and checks later whether it still
 * does. The search goes through the fd folder link by link and returns the open folder with the
 * entry's name. The later check reads that one link again through the kept folder, without another
 * search. Both rest on the same link parser, where 0 stands for no socket.
 */
#include "platform/linux/socket_links.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <string_view>

namespace qs::platform {
namespace {

std::uint64_t inode_in(std::string_view link) {
  if (!link.starts_with("socket:[") || !link.ends_with("]")) return 0;
  // Drops the 8 characters of "socket:[" and the closing bracket: "socket:[4711]" has 13, which
  // leaves the 4 digits.
  const auto digits = link.substr(8, link.size() - 9);
  std::uint64_t inode = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  if (error != std::errc{} || end != digits.data() + digits.size()) return 0;
  return inode;
}

std::uint64_t read_socket_link(int folder, const char* path) {
  char target[64];
  const auto length = ::readlinkat(folder, path, target, sizeof target);
  // A full buffer may hold a cut-off target, so it counts as no socket.
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return 0;
  return inode_in(std::string_view(target, static_cast<std::size_t>(length)));
}

}  // namespace

std::uint64_t socket_inode_at(int fd_folder, const char* entry) { return read_socket_link(fd_folder, entry); }

std::optional<SocketPlace> find_socket(const std::filesystem::path& proc_root, std::uint32_t pid, std::uint64_t inode) {
  const int fd = ::open((proc_root / std::to_string(pid) / "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
  if (!listing) {
    ::close(fd);
    return std::nullopt;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (entry->d_name[0] == '.') continue;
    if (read_socket_link(fd, entry->d_name) != inode) continue;
    // The listing closes its descriptor: the place keeps a copy of its own.
    UniqueFd folder(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!folder) return std::nullopt;
    return SocketPlace{std::move(folder), entry->d_name};
  }
  return std::nullopt;
}

// A closed descriptor or an ended process reads as 0, which no nonzero inode equals.
bool socket_still_at(const SocketPlace& place, std::uint64_t inode) {
  return read_socket_link(place.fd_folder.get(), place.descriptor.c_str()) == inode;
}

}  // namespace qs::platform
