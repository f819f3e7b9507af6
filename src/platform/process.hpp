#pragma once
// Child processes, the same on POSIX and Win32: always started without a
// console window; standard input null or piped (the write end is never
// inherited by any other child); output discarded, inherited or captured.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace qs::platform {

enum class StdinMode { Null, Piped };
enum class OutputMode { Null, Inherit, Capture };

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program itself
  std::optional<std::filesystem::path> working_dir;
  // Left out of the inherited environment (names compared as the system
  // compares them: letter case ignored on Windows).
  std::vector<std::string> env_removed;
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  StdinMode stdin_mode = StdinMode::Null;
  OutputMode stdout_mode = OutputMode::Null;
  OutputMode stderr_mode = OutputMode::Null;
  // The child and every process started from it form a tree of their own,
  // told apart from every other program and ended as one (see ChildProcess).
  // On POSIX the child leads a session of its own, whose group no other
  // process can join. On Windows the tree is a kill-on-close job: it ends
  // with its ChildProcess, as it does when this program ends.
  bool own_tree = false;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;  // never kills the child
  virtual std::uint32_t pid() const = 0;
  // Piped standard input only.
  virtual Result<> write_stdin(std::string_view bytes) = 0;
  virtual void close_stdin() = 0;
  // The exit code once the child has ended (a signal counts as 128 + signal on POSIX).
  virtual Result<std::optional<int>> try_wait() = 0;
  virtual Result<int> wait() = 0;
  virtual Result<> kill() = 0;
  // Whether the process is the child or, with `own_tree`, one started from
  // it (directly or not) that is still part of its tree.
  virtual bool in_tree(std::uint32_t pid) = 0;
  // Ends the child and, with `own_tree`, every process of its tree.
  virtual Result<> kill_tree() = 0;
  // Waits up to the limit for the child and every process of its tree to
  // end; true when none is left.
  virtual bool wait_tree(std::chrono::milliseconds limit) = 0;
  // Captured output, read to the end (after wait()).
  virtual std::string take_stdout() = 0;
  virtual std::string take_stderr() = 0;
};

Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options);

struct Completed {
  int exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs to the end with both outputs captured.
Result<Completed> run_to_completion(SpawnOptions options);

}  // namespace qs::platform
