#pragma once
// The real program as a child of a test, inside a home of its own: its own
// data, config and runtime folders, so it never meets the user's real
// instance or another test's, and its standard error kept in a file there.
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "support/files.hpp"

namespace qs::app::testing {

inline constexpr const char* kDataFolderName = "com.halvorind.quillshade.desktop";

class ProgramHome {
 public:
  // Keep the name short: the single-instance socket lives below the home.
  explicit ProgramHome(const std::string& name) : folder_(name) {
    std::filesystem::create_directories(path() / "run");
    std::filesystem::permissions(path() / "run", std::filesystem::perms::owner_all);
  }

  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path data_folder() const { return path() / "data" / kDataFolderName; }

  // The program's environment: its folders in the home, every info record logged.
  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"HOME", path().string()},
            {"XDG_DATA_HOME", (path() / "data").string()},
            {"XDG_CONFIG_HOME", (path() / "config").string()},
            {"XDG_RUNTIME_DIR", (path() / "run").string()},
            {"QUILLSHADE_LOG", "info"},
            {"PATH", "/usr/bin:/bin"}};
  }

  // The program's standard error goes to a file, so a chatty run never fills a pipe.
  platform::SpawnOptions program(const std::filesystem::path& executable, const std::vector<std::string>& args) const {
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "exec \"$0\" \"$@\" 2>>\"$QS_STDERR_FILE\"", executable.string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = environment();
    options.env.emplace_back("QS_STDERR_FILE", (path() / "stderr.log").string());
    return options;
  }

  std::string program_log() const { return test::read_text(path() / "stderr.log"); }

 private:
  test::TempFolder folder_;
};

// Live processes whose command line names this file (an engine script of a test).
inline std::vector<pid_t> processes_running(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (test::read_text(entry.path() / "cmdline").find(file.string()) != std::string::npos)
      pids.push_back(std::atoi(name.c_str()));
  }
  return pids;
}

}  // namespace qs::app::testing
