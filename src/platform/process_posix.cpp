// Child processes on POSIX, started with posix_spawn so that nothing runs in
// the child between fork and exec. Every descriptor made here is close-on-exec
// from birth (pipe2, O_CLOEXEC), so a child started at the same moment on
// another thread never inherits the write end of someone else's input pipe.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <set>
#include <thread>

#include "core/unique_fd.hpp"
#include "platform/linux/process_tree.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace qs::platform {
namespace {

std::string os_text(int error) { return std::system_category().message(error); }


struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close-on-exec. An end that lands on 0, 1 or 2 (the program's own
// standard streams were closed) is moved up, since dup2 onto itself would keep
// the close-on-exec flag in the child.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_text(errno));
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd* end : {&pipe.read, &pipe.write}) {
    if (end->get() > 2) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(os_text(errno));
    *end = UniqueFd(moved);
  }
  return pipe;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

bool name_matches(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

Result<std::vector<std::string>> child_environment(const SpawnOptions& options) {
  for (const auto& [name, value] : options.env) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos)
      return fail("invalid environment variable " + name);
  }
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& added : options.env) replaced = replaced || name_matches(text, added.first);
    for (const auto& removed : options.env_removed) replaced = replaced || name_matches(text, removed);
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : options.env) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  // With `own_session`, the child leads a new session and, inside it, a new
  // process group: no process outside the session can move into that group
  // (setpgid across sessions is refused), so only the child's own descendants
  // are ever in it.
  explicit SpawnAttributes(bool own_session) {
    ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    if (!ok_) return;
    // The child starts with no blocked signals and the usual default actions,
    // whatever this program did with its own.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
      sigaddset(&defaults, signal);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_session) flags |= POSIX_SPAWN_SETSID;
    ok_ = ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
          ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
          ::posix_spawnattr_setflags(&attributes_, flags) == 0;
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

// Reads what is there without blocking; false once the writer has gone.
bool read_available(UniqueFd& fd, std::string& into) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.reset();
    return false;
  }
}

// A child that ended before reading its input must not take this program down
// with SIGPIPE: the signal is blocked on this thread for the write, and one
// raised by it is taken off the thread again before the old mask returns.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalBlock() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

  void consume_pending() {
    if (already_pending_) return;
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool already_pending_ = false;
};

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, bool own_tree, UniqueFd stdin_write, UniqueFd stdout_read, UniqueFd stderr_read)
      : pid_(pid),
        own_tree_(own_tree),
        stdin_(std::move(stdin_write)),
        stdout_(std::move(stdout_read)),
        stderr_(std::move(stderr_read)) {
    // Read before anyone can reap it: with the id it names this process alone.
    if (own_tree_) start_ticks_ = start_ticks_of(pid_).value_or(0);
    for (UniqueFd* fd : {&stdout_, &stderr_})
      if (*fd) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
  }

  // A child that is let go of while it runs is reaped by a thread of its own
  // when it ends, so it never lingers as a zombie.
  ~PosixChild() override {
    if (exit_code_) return;
    const pid_t pid = pid_;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != 0) return;
    std::thread([pid] {
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  Result<> write_stdin(std::string_view bytes) override {
    if (!stdin_) return fail("standard input is not a pipe");
    PipeSignalBlock block;
    while (!bytes.empty()) {
      const ssize_t written = ::write(stdin_.get(), bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        if (error == EPIPE) block.consume_pending();
        return fail(os_text(error));
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
  }

  void close_stdin() override { stdin_.reset(); }

  Result<std::optional<int>> try_wait() override {
    if (exit_code_) return exit_code_;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done < 0) return fail(os_text(errno));
    if (done == 0) return std::optional<int>();
    exit_code_ = exit_code_of(status);
    return exit_code_;
  }

  Result<int> wait() override {
    if (exit_code_) return *exit_code_;
    if (stdout_ || stderr_) {
      if (auto drained = drain_until_exit(); !drained) return fail(drained.error());
      if (exit_code_) return *exit_code_;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return fail(os_text(errno));
    }
    exit_code_ = exit_code_of(status);
    return *exit_code_;
  }

  Result<> kill() override {
    if (exit_code_) return ok();
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(os_text(errno));
    return ok();
  }

  bool in_tree(std::uint32_t pid) override {
    if (!own_tree_) return pid == static_cast<std::uint32_t>(pid_);
    // Once reaped, its id and its group's may be handed to anyone.
    if (exit_code_) return false;
    // Until we reap it, its id is ours: nothing to read.
    if (pid == static_cast<std::uint32_t>(pid_)) return true;
    return in_process_tree(root(), static_cast<pid_t>(pid));
  }

  // The tree is read first, while the parent chains that make it are whole;
  // then the group at once while its id is still ours, and every process
  // read one by one: those that left the group, and any started meanwhile.
  Result<> kill_tree() override {
    if (!own_tree_) return kill();
    auto members = process_tree_members(root());
    if (!exit_code_) {
      ::kill(-pid_, SIGKILL);
      if (auto killed = kill(); !killed) return killed;
    }
    std::set<pid_t> signalled;
    for (int round = 0; round < kKillRounds; ++round) {
      if (round > 0) members = process_tree_members(root());
      bool found_new = false;
      for (const pid_t member : members) {
        if (!signalled.insert(member).second) continue;
        found_new = true;
        ::kill(member, SIGKILL);
      }
      if (!found_new) break;
    }
    return ok();
  }

  bool wait_tree(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto ended = try_wait();
      const bool child_gone = !ended || ended->has_value();
      if (child_gone && (!own_tree_ || process_tree_members(root()).empty())) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kTreePoll);
    }
  }

  std::string take_stdout() override { return take(stdout_, stdout_text_); }
  std::string take_stderr() override { return take(stderr_, stderr_text_); }

 private:
  // Reads both captured outputs while the child runs, so a child that writes
  // more than a pipe holds never blocks. Stops at end of both outputs, or once
  // the child has ended (a grandchild may keep an output open for ever).
  Result<> drain_until_exit() {
    for (;;) {
      pollfd fds[2];
      nfds_t count = 0;
      for (UniqueFd* fd : {&stdout_, &stderr_})
        if (*fd) fds[count++] = pollfd{fd->get(), POLLIN, 0};
      if (count == 0) return ok();
      const int ready = ::poll(fds, count, 50);
      if (ready < 0 && errno != EINTR) return fail(os_text(errno));
      if (stdout_) read_available(stdout_, stdout_text_);
      if (stderr_) read_available(stderr_, stderr_text_);
      auto ended = try_wait();
      if (!ended) return fail(ended.error());
      if (*ended) {
        if (stdout_) read_available(stdout_, stdout_text_);
        if (stderr_) read_available(stderr_, stderr_text_);
        return ok();
      }
    }
  }

  static std::string take(UniqueFd& fd, std::string& text) {
    if (fd) read_available(fd, text);
    return std::exchange(text, std::string());
  }

  static constexpr int kKillRounds = 5;
  static constexpr std::chrono::milliseconds kTreePoll{10};

  TreeRoot root() const { return TreeRoot{pid_, start_ticks_}; }

  pid_t pid_;
  bool own_tree_;
  std::uint64_t start_ticks_ = 0;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::string stdout_text_;
  std::string stderr_text_;
  std::optional<int> exit_code_;
};

// Null or inherited output; captures are set up by spawn itself.
Result<> prepare_output(FileActions& actions, OutputMode mode, int target) {
  if (mode != OutputMode::Null) return ok();
  if (const int error = ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0))
    return fail(os_text(error));
  return ok();
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options) {
  auto environment = child_environment(options);
  if (!environment) return fail(environment.error());

  // A relative program with a folder in it is meant from here, not from the
  // child's working folder.
  std::filesystem::path program = options.program;
  const bool search_path = !program.has_parent_path();
  if (!search_path && program.is_relative()) {
    std::error_code error;
    program = std::filesystem::absolute(program, error);
  }

  FileActions actions;
  SpawnAttributes attributes(options.own_tree);
  if (!actions.ok() || !attributes.ok()) return fail(os_text(ENOMEM));

  Pipe input;
  if (options.stdin_mode == StdinMode::Piped) {
    auto pipe = make_pipe();
    if (!pipe) return fail(pipe.error());
    input = std::move(*pipe);
    if (const int error = ::posix_spawn_file_actions_adddup2(actions.get(), input.read.get(), STDIN_FILENO); error)
      return fail(os_text(error));
  } else if (const int error =
                 ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
             error) {
    return fail(os_text(error));
  }

  // The capture pipes' write ends must outlive the spawn call.
  std::vector<Pipe> keep_alive;
  auto capture = [&](OutputMode mode, int target) -> Result<UniqueFd> {
    if (mode != OutputMode::Capture) {
      if (auto prepared = prepare_output(actions, mode, target); !prepared) return fail(prepared.error());
      return UniqueFd();
    }
    auto pipe = make_pipe();
    if (!pipe) return fail(pipe.error());
    if (const int error = ::posix_spawn_file_actions_adddup2(actions.get(), pipe->write.get(), target); error)
      return fail(os_text(error));
    UniqueFd read = std::move(pipe->read);
    keep_alive.push_back(std::move(*pipe));
    return read;
  };
  auto stdout_read = capture(options.stdout_mode, STDOUT_FILENO);
  if (!stdout_read) return fail(stdout_read.error());
  auto stderr_read = capture(options.stderr_mode, STDERR_FILENO);
  if (!stderr_read) return fail(stderr_read.error());

  if (options.working_dir) {
    if (const int error = ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str()); error)
      return fail(os_text(error));
  }

  std::vector<std::string> argv_texts;
  argv_texts.push_back(program.string());
  for (const auto& arg : options.args) argv_texts.push_back(arg);
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(*environment);

  pid_t pid = 0;
  const int error = search_path
                        ? ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data())
                        : ::posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data());
  if (error != 0) return fail(os_text(error));

  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(
      pid, options.own_tree, std::move(input.write), std::move(*stdout_read), std::move(*stderr_read)));
}

}  // namespace qs::platform
