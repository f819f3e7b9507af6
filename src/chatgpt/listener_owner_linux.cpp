// Linux: the listening sockets come from /proc/net/tcp and tcp6, their owners
// from the socket links in /proc/<pid>/fd.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chatgpt/listener_owner.hpp"

namespace qs::chatgpt {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListenState = "0A";

// Local addresses, as /proc prints them, that take connections to 127.0.0.1.
bool reaches_loopback(std::string_view address) {
  // Each 32-bit word is printed as a number in the machine's byte order. On a little-endian
  // machine the bytes 7F 00 00 01 therefore read 0100007F, and 00 00 FF FF reads FFFF0000.
  static constexpr std::string_view kAccepted[] = {
      "0100007F",                          // 127.0.0.1
      "00000000",                          // 0.0.0.0
      "00000000000000000000000000000000",  // ::
      "0000000000000000FFFF00000100007F",  // ::ffff:127.0.0.1
  };
  for (auto accepted : kAccepted)
    if (address == accepted) return true;
  return false;
}

// Inodes of the sockets listening on the port for loopback connections.
void collect_listeners(const char* table, std::uint16_t port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // The inode is the tenth field; a row too short to reach it is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (state != kListenState) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    unsigned long local_port = 0;
    try {
      // The port is hexadecimal: "0100007F:2406" gives 0x2406, which is 9222. Text that is no
      // number throws, and the row is skipped.
      local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
    } catch (...) {
      continue;
    }
    if (local_port == port && reaches_loopback(std::string_view(local).substr(0, colon)) && inode != "0")
      inodes.insert(inode);
  }
}

std::string read_first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool process_has_image(const fs::path& process, std::string_view image_name) {
  std::error_code error;
  const auto exe = fs::read_symlink(process / "exe", error);
  // When the link cannot be read or names another file, the process's short name decides.
  if (!error && exe.filename() == image_name) return true;
  // The kernel keeps at most 15 characters of a process's name.
  const auto comm = read_first_line(process / "comm");
  // "ChatGPT" has 7 characters and is compared whole; a longer image name is cut to match. An
  // empty name, as from an unreadable file, does not match.
  return !comm.empty() && comm == image_name.substr(0, 15);
}

}  // namespace

// Works in three steps: from the port to socket inodes, from inodes to the processes holding them,
// then a check of each holder's image.
bool listener_belongs_to(std::uint16_t port, std::string_view image_name) {
  std::set<std::string> inodes;
  collect_listeners("/proc/net/tcp", port, inodes);
  collect_listeners("/proc/net/tcp6", port, inodes);
  // A table that cannot be opened adds no inodes, so with neither readable the answer is false.
  if (inodes.empty()) return false;

  // Several processes can hold one socket, for example after a fork, so each holder is kept and
  // must pass.
  std::map<std::string, std::vector<fs::path>> owners;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Kept apart from the outer error, so a process that has ended or whose fd folder is closed to
    // us does not stop the walk through /proc.
    std::error_code fd_error;
    for (fs::directory_iterator fd(it->path() / "fd", fd_error), fd_end; !fd_error && fd != fd_end;
         fd.increment(fd_error)) {
      std::error_code link_error;
      const auto target = fs::read_symlink(fd->path(), link_error).string();
      if (link_error || !target.starts_with("socket:[")) continue;
      // Drops the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has 14
      // characters, so 14 - 9 = 5 remain, "12345".
      const auto inode = target.substr(8, target.size() - 9);
      if (inodes.contains(inode)) owners[inode].push_back(it->path());
    }
  }
  for (const auto& inode : inodes) {
    const auto found = owners.find(inode);
    if (found == owners.end()) return false;
    for (const auto& process : found->second)
      if (!process_has_image(process, image_name)) return false;
  }
  return true;
}

}  // namespace qs::chatgpt
