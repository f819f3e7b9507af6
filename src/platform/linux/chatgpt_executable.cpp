#include "platform/linux/chatgpt_executable.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/linux/linux_platform.hpp"
#include "platform/peers.hpp"

namespace qs::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code error;
  auto real = fs::canonical(path, error);
  if (error) return std::nullopt;
  return real;
}

// At most `limit` bytes of a file; a process may end while it is read, so a
// failure is an answer.
std::optional<std::string> read_start(const fs::path& file, std::size_t limit) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = ::read(fd, text.data() + filled, limit - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text.resize(filled);
  return text;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string_view::npos) {
    const auto end = std::min(text.find_first_of(" \t", at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::vector<std::string> command_line(pid_t pid) {
  std::vector<std::string> argv;
  const auto text = read_start("/proc/" + std::to_string(pid) + "/cmdline", 64 * 1024);
  if (!text) return argv;
  std::size_t start = 0;
  while (start < text->size()) {
    const auto end = std::min(text->find('\0', start), text->size());
    argv.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

// The script an interpreter runs: its first argument that is no option.
bool runs_script(pid_t pid, const fs::path& script) {
  const auto argv = command_line(pid);
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].empty() || argv[i][0] == '-') continue;
    fs::path candidate(argv[i]);
    if (candidate.is_relative()) {
      std::error_code error;
      const auto cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
      if (error) return false;
      candidate = cwd / candidate;
    }
    return resolved(candidate) == script;
  }
  return false;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What a script's first line said, for one version of the file and one PATH.
struct ReadInterpreter {
  fs::path script;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  std::string search_path;
  std::optional<fs::path> interpreter;

  bool same_version(const ReadInterpreter& other) const {
    return script == other.script && device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec &&
           search_path == other.search_path;
  }
};

// The interpreter of the file as it is now, read again only once the file
// (or PATH) has changed: every read opens the file, and a watch on it takes
// an open for a start of ChatGPT.
std::optional<fs::path> current_interpreter(const fs::path& script) {
  struct stat status {};
  if (::stat(script.c_str(), &status) != 0) return std::nullopt;
  const char* search_path = std::getenv("PATH");
  ReadInterpreter now{script, status.st_dev, status.st_ino, status.st_mtim, status.st_ctim,
                      search_path ? search_path : "", std::nullopt};
  static std::mutex mutex;
  static std::optional<ReadInterpreter> last;
  std::lock_guard lock(mutex);
  if (last && last->same_version(now)) return last->interpreter;
  now.interpreter = script_interpreter(script);
  last = now;
  return now.interpreter;
}

}  // namespace

std::optional<fs::path> running_executable(pid_t pid) {
  // One system call per process: this is read for every process on the machine.
  const auto link = "/proc/" + std::to_string(pid) + "/exe";
  char target[PATH_MAX];
  const auto length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  const fs::path executable(std::string(target, static_cast<std::size_t>(length)));
  // An update replaces the file while the process runs: the kernel then
  // writes the old path with this mark. A file really named so is no such
  // process, so the mark counts only when no file by that name is the one
  // the process runs.
  static constexpr std::string_view kDeleted = " (deleted)";
  const std::string text = executable.string();
  if (!text.ends_with(kDeleted)) return executable;
  struct stat running {};
  struct stat named {};
  if (::stat(link.c_str(), &running) != 0) return std::nullopt;
  if (::stat(text.c_str(), &named) == 0 && same_file(running, named)) return executable;
  return fs::path(text.substr(0, text.size() - kDeleted.size()));
}

std::optional<fs::path> script_interpreter(const fs::path& script) {
  const auto start = read_start(script, 256);
  if (!start || !start->starts_with("#!")) return std::nullopt;
  const auto words = words_of(std::string_view(*start).substr(2, start->find('\n') - 2));
  if (words.empty()) return std::nullopt;
  if (fs::path(words[0]).filename() == "env") {
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i][0] == '-') continue;
      const auto found = find_executable_on_path(words[i]);
      return found ? resolved(*found) : std::nullopt;
    }
    return std::nullopt;
  }
  return resolved(words[0]);
}

std::optional<ChatGptExecutable> installed_chatgpt() {
  const auto found = find_executable_on_path(chatgpt_app::kLinuxExecutable);
  if (!found) return std::nullopt;
  auto path = resolved(*found);
  if (!path) return std::nullopt;
  return ChatGptExecutable{*path, current_interpreter(*path)};
}

bool runs_chatgpt(pid_t pid, const ChatGptExecutable& chatgpt) {
  const auto executable = running_executable(pid);
  if (!executable) return false;
  if (*executable == chatgpt.path) return true;
  return chatgpt.interpreter && *executable == *chatgpt.interpreter && runs_script(pid, chatgpt.path);
}

std::vector<pid_t> chatgpt_processes(const std::vector<ProcessEntry>& processes, const ChatGptExecutable& chatgpt) {
  std::vector<pid_t> pids;
  for (const auto& process : processes)
    if (!process.zombie && runs_chatgpt(process.pid, chatgpt)) pids.push_back(process.pid);
  return pids;
}

}  // namespace qs::platform
