#pragma once
// A child process for the tests, with its standard output read line by line,
// its standard error kept and lines written to its standard input.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qs::fw::test {

class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::optional<std::filesystem::path>& cwd = std::nullopt);
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Writes the text and a line feed to the child's standard input.
  bool write_line(const std::string& text);
  // The next line of standard output, or nullopt when none came in time or the output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // The exit code (128 + signal for a signal), or nullopt when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void kill_now();
  std::string standard_error() const;

 private:
  void pump(int out_fd, int err_fd);

  // NAME=value in the child's environment, inherited by what it starts.
  std::string marker_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> exit_code_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string partial_;
  std::deque<std::string> lines_;
  std::string errors_;
  bool output_ended_ = false;
  std::thread reader_;
};

}  // namespace qs::fw::test
