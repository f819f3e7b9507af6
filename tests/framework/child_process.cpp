#include "framework/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qs::fw::test {
namespace {

// The session a process belongs to, from /proc/<pid>/stat: the fourth field
// after the name, which ends at the last ')'.
std::optional<pid_t> session_of(const std::filesystem::path& process) {
  std::ifstream file(process / "stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string state;
  pid_t parent = 0, group = 0, session = 0;
  if (!(fields >> state >> parent >> group >> session)) return std::nullopt;
  return session;
}

// Whether the process was started with this entry in its environment.
bool carries(const std::filesystem::path& process, const std::string& entry) {
  std::ifstream file(process / "environ", std::ios::binary);
  std::string item;
  while (std::getline(file, item, '\0'))
    if (item == entry) return true;
  return false;
}

// Every process still in the session, whatever group it made for itself and
// whoever its parent is now, and every process that inherited the child's
// marker: the program starts its engine in a session of its own.
void kill_leftovers(pid_t session, const std::string& marker) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const auto name = entry->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (session_of(entry->path()) == session || carries(entry->path(), marker))
      ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
  }
}

// Tells the processes started from one child apart from every other's.
std::string next_marker() {
  static std::atomic<unsigned> children{0};
  return "QS_TEST_CHILD=" + std::to_string(::getpid()) + "-" + std::to_string(++children);
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           const std::optional<std::filesystem::path>& cwd)
    : marker_(next_marker()) {
  // Everything the child needs is prepared before fork: it only calls exec-safe functions.
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** entry = environ; *entry; ++entry) {
    const std::string item(*entry);
    const auto name = item.substr(0, item.find('='));
    bool replaced = false;
    for (const auto& [key, value] : env) replaced = replaced || key == name;
    if (!replaced) env_text.push_back(item);
  }
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  env_text.push_back(marker_);
  std::vector<char*> envp;
  for (auto& item : env_text) envp.push_back(item.data());
  envp.push_back(nullptr);
  const std::string folder = cwd ? cwd->string() : std::string();

  // Standard input is a socket, so a write to a child that has ended fails
  // instead of raising SIGPIPE in the test.
  int in[2];
  int out[2];
  int err[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A session (and group) of its own: everything it starts goes with it when it is killed.
    ::setsid();
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdin_fd_ = in[1];
  reader_ = std::thread([this, out_fd = out[0], err_fd = err[0]] { pump(out_fd, err_fd); });
}

ChildProcess::~ChildProcess() {
  ::close(stdin_fd_);
  if (!exit_code_) {
    kill_now();
    wait(std::chrono::seconds(30));
  }
  // What the child left behind holds its output open.
  ::kill(-pid_, SIGKILL);
  kill_leftovers(pid_, marker_);
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::pump(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      const auto got = ::read(fds[i].fd, buffer, sizeof(buffer));
      std::lock_guard lock(mutex_);
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        if (i == 0) output_ended_ = true;
      } else if (i == 0) {
        partial_.append(buffer, static_cast<std::size_t>(got));
        for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
          lines_.push_back(partial_.substr(0, end));
          partial_.erase(0, end + 1);
        }
      } else {
        errors_.append(buffer, static_cast<std::size_t>(got));
      }
      changed_.notify_all();
    }
  }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return !lines_.empty() || output_ended_; });
  if (lines_.empty()) return std::nullopt;
  auto line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (exit_code_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ChildProcess::write_line(const std::string& text) {
  const std::string line = text + "\n";
  return ::send(stdin_fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

void ChildProcess::kill_now() {
  if (!exit_code_) ::kill(-pid_, SIGKILL);
}

std::string ChildProcess::standard_error() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

}  // namespace qs::fw::test
