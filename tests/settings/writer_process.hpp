#pragma once
// Runs tests/fakes/settings_writer.mjs under Node as a real second process,
// with its standard output on a pipe. POSIX only; Node is found on the PATH.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qs::settings::testing {

class WriterProcess {
 public:
  // node <tests>/fakes/settings_writer.mjs <args...>
  static WriterProcess start(const std::filesystem::path& node, const std::vector<std::string>& args);

  WriterProcess(WriterProcess&& other) noexcept;
  WriterProcess& operator=(WriterProcess&&) = delete;
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;
  // Kills the process if it still runs.
  ~WriterProcess();

  // The next line of output without its newline; nullopt at the end of the
  // output or when nothing came within the time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Reads the output to its end (kept for read_line) and waits for the exit status.
  int wait();
  // Whether the process has ended (without reaping it).
  bool running() const;

 private:
  WriterProcess(pid_t pid, int output) : pid_(pid), output_(output) {}

  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
};

}  // namespace qs::settings::testing
