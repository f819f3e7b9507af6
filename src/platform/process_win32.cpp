// Child processes on Win32. How one is created lives in windows/child_start;
// here the child is waited for, ended and its captured output read. A child
// spawned with its own tree runs in a job object of its own, which holds
// everything it starts and ends it all when its last handle closes.
#include <windows.h>

#include <algorithm>
#include <array>

#include "platform/process.hpp"
#include "platform/windows/child_start.hpp"
#include "platform/windows/job_object.hpp"
#include "platform/windows/limited_run.hpp"
#include "platform/windows/win32.hpp"

namespace qs::platform {
namespace {

using win32::JobObject;
using win32::UniqueHandle;

std::string last_error() { return win32::last_error_text(); }

// At most this much is read in one go, so that a child that writes without
// pause cannot keep a wait from looking at its clock.
constexpr std::size_t kReadPerCall = 256 * 1024;

// One captured output stream: the pipe's end kept here and what was read.
struct Capture {
  UniqueHandle pipe;
  std::string text;
  // Beyond it, output is still read, so the child never blocks on a full
  // pipe, but dropped.
  std::size_t kept_limit = std::string::npos;
};

// Reads what the pipe holds without blocking, up to kReadPerCall; true when
// more may be waiting. Once the writer has gone the pipe is let go.
bool read_some(Capture& capture) {
  std::array<char, 65536> buffer;
  std::size_t read_now = 0;
  while (capture.pipe && read_now < kReadPerCall) {
    DWORD available = 0;
    if (!PeekNamedPipe(capture.pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
      capture.pipe.reset();
      return false;
    }
    if (available == 0) return false;
    const auto wanted = std::min<std::size_t>({available, buffer.size(), kReadPerCall - read_now});
    DWORD got = 0;
    if (!ReadFile(capture.pipe.get(), buffer.data(), static_cast<DWORD>(wanted), &got, nullptr)) {
      capture.pipe.reset();
      return false;
    }
    read_now += got;
    const auto room = capture.kept_limit - std::min(capture.kept_limit, capture.text.size());
    capture.text.append(buffer.data(), std::min<std::size_t>(got, room));
  }
  return static_cast<bool>(capture.pipe);
}

DWORD whole_milliseconds(long long milliseconds) {
  return static_cast<DWORD>(std::clamp<long long>(milliseconds, 0, INFINITE - 1));
}

class Win32Child final : public ChildProcess {
 public:
  Win32Child(StartedChild started, std::optional<JobObject> tree, std::size_t output_kept = std::string::npos)
      : process_(std::move(started.process)),
        pid_(started.pid),
        stdin_(std::move(started.stdin_write)),
        stdout_{std::move(started.stdout_read), {}, output_kept},
        stderr_{std::move(started.stderr_read), {}, output_kept},
        tree_(std::move(tree)) {}

  std::uint32_t pid() const override { return pid_; }

  Result<> write_stdin(std::string_view bytes) override {
    if (!stdin_) return fail("standard input is not a pipe");
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      if (!WriteFile(stdin_.get(), bytes.data(), chunk, &written, nullptr)) return fail(last_error());
      bytes.remove_prefix(written);
    }
    return ok();
  }

  void close_stdin() override { stdin_.reset(); }

  // Ended or not by the process object's state: an exit code may be any
  // number, STILL_ACTIVE's 259 included.
  Result<std::optional<int>> try_wait() override {
    if (exit_code_) return exit_code_;
    const DWORD state = WaitForSingleObject(process_.get(), 0);
    if (state == WAIT_TIMEOUT) return std::optional<int>();
    if (state != WAIT_OBJECT_0) return fail(last_error());
    return record_exit_code();
  }

  Result<int> wait() override {
    auto code = wait_for(INFINITE);
    if (!code) return fail(code.error());
    return **code;
  }

  // Waits up to the time given (INFINITE: for good), reading captured output
  // meanwhile so that a full pipe never holds the child up; nullopt when it
  // still runs.
  Result<std::optional<int>> wait_for(DWORD milliseconds) {
    if (exit_code_) return exit_code_;
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    bool more_waiting = false;
    for (;;) {
      const bool capturing = stdout_.pipe || stderr_.pipe;
      const ULONGLONG now = GetTickCount64();
      const DWORD left = milliseconds == INFINITE ? INFINITE : static_cast<DWORD>(deadline > now ? deadline - now : 0);
      const DWORD slice = !capturing ? left : more_waiting ? 0 : std::min<DWORD>(left, 10);
      const DWORD state = WaitForSingleObject(process_.get(), slice);
      const bool more_out = read_some(stdout_);
      const bool more_err = read_some(stderr_);
      more_waiting = more_out || more_err;
      if (state == WAIT_TIMEOUT) {
        if (left == 0) return std::optional<int>();
        continue;
      }
      if (state != WAIT_OBJECT_0) return fail(last_error());
      return record_exit_code();
    }
  }

  Result<> kill() override {
    if (exit_code_) return ok();
    if (TerminateProcess(process_.get(), 1)) return ok();
    const auto error = last_error();
    // Ending a process that has just ended is no failure.
    if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return ok();
    return fail(error);
  }

  // The handle kept here pins the child's id, so it is never another's.
  bool in_tree(std::uint32_t pid) override { return pid == pid_ || (tree_ && tree_->holds_running(pid)); }

  Result<> kill_tree() override {
    if (!tree_) return kill();
    if (auto ended = tree_->terminate(1); !ended) {
      (void)kill();
      return ended;
    }
    return ok();
  }

  bool wait_tree(std::chrono::milliseconds limit) override {
    if (!tree_) {
      auto ended = wait_for(whole_milliseconds(limit.count()));
      return ended && ended->has_value();
    }
    const ULONGLONG deadline = GetTickCount64() + whole_milliseconds(limit.count());
    for (;;) {
      const ULONGLONG now = GetTickCount64();
      const DWORD left = static_cast<DWORD>(deadline > now ? deadline - now : 0);
      const auto active = tree_->active_processes();
      if (!active) {
        // The system keeps no count: the child alone is what can be waited for.
        auto ended = wait_for(left);
        return ended && ended->has_value();
      }
      if (*active == 0) {
        (void)try_wait();
        return true;
      }
      if (left == 0) return false;
      // A job is no waitable object; its count is looked at every few milliseconds.
      if (!exit_code_) {
        (void)wait_for(std::min<DWORD>(left, 10));
      } else {
        read_some(stdout_);
        read_some(stderr_);
        Sleep(std::min<DWORD>(left, 10));
      }
    }
  }

  std::string take_stdout() override { return take(stdout_); }
  std::string take_stderr() override { return take(stderr_); }

 private:
  Result<std::optional<int>> record_exit_code() {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return fail(last_error());
    exit_code_ = static_cast<int>(code);
    return exit_code_;
  }

  // What is left in the pipe, up to what is kept.
  static std::string take(Capture& capture) {
    while (capture.text.size() < capture.kept_limit && read_some(capture)) {
    }
    return std::exchange(capture.text, std::string());
  }

  UniqueHandle process_;
  std::uint32_t pid_;
  UniqueHandle stdin_;
  Capture stdout_;
  Capture stderr_;
  std::optional<int> exit_code_;
  // Declared last so it closes last: closing it ends whatever of the tree still runs.
  std::optional<JobObject> tree_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options) {
  std::optional<JobObject> tree;
  if (options.own_tree) {
    auto job = JobObject::ending_with_its_handle();
    if (!job) return fail(job.error());
    tree = std::move(*job);
  }
  auto started = start_child(options, tree ? &*tree : nullptr);
  if (!started) return fail(started.error());
  // A system that refused the job leaves a tree of one.
  if (!started->in_job) tree.reset();
  return std::unique_ptr<ChildProcess>(std::make_unique<Win32Child>(std::move(*started), std::move(tree)));
}

Result<std::optional<Completed>> run_within(SpawnOptions options, std::chrono::milliseconds limit) {
  // The limit covers the tool's start too: a slow start is part of a stuck system.
  const ULONGLONG began = GetTickCount64();
  options.stdin_mode = StdinMode::Null;
  // Closing the job's last handle ends whatever still runs in it, so nothing
  // the tool started outlives this call.
  auto job = JobObject::ending_with_its_handle();
  if (!job) return fail(job.error());
  auto started = start_child(options, &*job);
  if (!started) return fail(started.error());
  Win32Child child(std::move(*started), std::nullopt, kToolOutputKept);

  const auto spent = static_cast<long long>(GetTickCount64() - began);
  auto code = child.wait_for(whole_milliseconds(limit.count() - spent));
  if (!code) return fail(code.error());
  if (!*code) {
    // Ended, not waited for: the caller's time is up, and the processes go
    // a moment later all the same.
    (void)job->terminate(1);
    (void)child.kill();
    return std::optional<Completed>();
  }
  return std::optional<Completed>(Completed{**code, child.take_stdout(), child.take_stderr()});
}

}  // namespace qs::platform
