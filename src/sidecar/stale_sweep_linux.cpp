// The stale-engine sweep on Linux: every process of ours in /proc whose
// command line runs this program's engine script with node is killed, and
// one running another script of the engine folder while it listens on the
// engine port. The port's listeners and the sockets a process holds are
// read as the connection owner's look-ups read them.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>

#include "sidecar/stale_sweep.hpp"
#include "socket_owners/port_listeners_linux.hpp"
#include "socket_owners/socket_holders_linux.hpp"

namespace qs::sidecar {
namespace {

// Read with plain system calls: a process may end while it is read, and the
// streams library throws for that.
std::string read_proc_file(const std::filesystem::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR) break;
  }
  ::close(fd);
  return text;
}

std::vector<std::string> command_line_of(const std::filesystem::path& process) {
  const std::string text = read_proc_file(process / "cmdline");
  std::vector<std::string> argv;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    argv.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return argv;
}

}  // namespace

std::filesystem::path system_powershell() { return {}; }

void end_stale_engines(const std::filesystem::path& script, std::uint16_t port, const std::filesystem::path&,
                       std::chrono::milliseconds) {
  const auto own = std::to_string(::getpid());
  // Read once, and only when some process runs a script of the engine folder.
  std::optional<std::set<std::uint64_t>> listeners;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const auto name = entry->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == own) continue;
    const auto argv = command_line_of(entry->path());
    std::error_code unreadable;
    const auto working_folder = std::filesystem::read_symlink(entry->path() / "cwd", unreadable);
    bool stale = runs_engine_script(argv, working_folder, script);
    if (!stale && runs_script_in_folder(argv, working_folder, script.parent_path())) {
      if (!listeners) listeners = socket_owners::port_listeners(port);
      stale = !socket_owners::sockets_held(static_cast<std::uint32_t>(std::stoul(name)), *listeners).empty();
    }
    if (stale) ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
  }
}

}  // namespace qs::sidecar
