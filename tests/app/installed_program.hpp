#pragma once
// The real program installed as users get it, inside a ProgramHome: the
// executable with its engine folder beside it, where the fake engine stands
// in as server.mjs and journals every request it gets; on request, the fake
// ChatGPT on the program's PATH.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "program_home.hpp"
#include "support/files.hpp"
#include "support/json_lines.hpp"

namespace qs::app::testing {

class InstalledProgram {
 public:
  explicit InstalledProgram(const ProgramHome& home) : home_(home) {
    std::filesystem::create_directories(engine_folder());
    std::filesystem::copy_file(QS_PROGRAM, program_path());
    test::write_text(engine_folder() / "server.mjs", std::string("import '") + QS_TESTS_DIR + "/fakes/fake_engine.mjs';\n");
  }

  std::filesystem::path program_path() const { return home_.path() / "bin" / "quillshade-desktop"; }
  std::filesystem::path engine_folder() const { return home_.path() / "bin" / "sidecar"; }
  std::filesystem::path settings_path() const { return home_.data_folder() / "settings.json"; }

  std::filesystem::path chatgpt_folder() const { return home_.path() / "chatgpt"; }

  // An executable "ChatGPT" that runs the fake ChatGPT, first on the PATH of
  // every later command(). It is a script node runs itself, so its process
  // carries ChatGPT's name from its first instant, as the real app does, and
  // runs this very file, which is how the program tells ChatGPT.
  void install_chatgpt() {
    std::filesystem::create_directories(chatgpt_folder());
    test::write_text(chatgpt_folder() / "ChatGPT",
                     "#!/usr/bin/node\nimport(" +
                         nlohmann::json(std::string("file://") + QS_TESTS_DIR + "/fakes/fake_chatgpt.mjs").dump() + ");\n",
                     std::filesystem::perms::owner_all);
    chatgpt_installed_ = true;
  }

  platform::SpawnOptions command(const std::vector<std::string>& args) const {
    auto options = home_.program(program_path(), args);
    if (chatgpt_installed_) {
      for (auto& [name, value] : options.env)
        if (name == "PATH") value = chatgpt_folder().string() + ":" + value;
    }
    return options;
  }

  std::vector<nlohmann::json> journal_events(const std::string& event) const {
    std::vector<nlohmann::json> found;
    for (auto& entry : test::read_json_lines(engine_folder() / "fake-engine.jsonl"))
      if (entry.value("event", "") == event) found.push_back(entry);
    return found;
  }

  // The requests the engine got for one path, in order.
  std::vector<nlohmann::json> requests_to(const std::string& path) const {
    std::vector<nlohmann::json> found;
    for (auto& request : journal_events("request"))
      if (request.value("path", "") == path) found.push_back(request);
    return found;
  }

  // Live engine processes of this installation.
  std::vector<pid_t> engine_pids() const {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const auto command_line = test::read_text(entry.path() / "cmdline");
      if (command_line.find((engine_folder() / "server.mjs").string()) != std::string::npos)
        pids.push_back(std::atoi(entry.path().filename().c_str()));
    }
    return pids;
  }

  void kill_engines() const {
    for (const auto pid : engine_pids()) ::kill(pid, SIGKILL);
  }

 private:
  const ProgramHome& home_;
  bool chatgpt_installed_ = false;
};

}  // namespace qs::app::testing
