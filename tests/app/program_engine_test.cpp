// The real program with a fake engine installed beside it: the engine gets
// its environment and the storage key, the switches are pushed to it, it is
// started again when it dies and stopped when the program quits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using qs::platform::ChildProcess;
using qs::platform::SpawnOptions;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

class ProgramWithEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qs-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin" / "sidecar");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    // An installed program: the executable with its engine folder beside it.
    fs::copy_file(QS_PROGRAM, root_ / "bin" / "quillshade-desktop");
    std::ofstream(engine_folder() / "server.mjs") << "import '" << QS_TESTS_DIR << "/fakes/fake_engine.mjs';\n";
  }

  void TearDown() override {
    if (program_ && !program_->try_wait().value_or(std::nullopt)) (void)program_->kill(), (void)program_->wait();
    for (const auto pid : engine_pids()) ::kill(pid, SIGKILL);
    fs::remove_all(root_);
  }

  fs::path engine_folder() const { return root_ / "bin" / "sidecar"; }
  fs::path settings_path() const { return root_ / "data" / "com.halvorind.quillshade.desktop" / "settings.json"; }

  SpawnOptions program(std::vector<std::string> args) const {
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "exec \"$0\" \"$@\" 2>>\"$QS_STDERR_FILE\"", (root_ / "bin" / "quillshade-desktop").string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = {{"QS_STDERR_FILE", (root_ / "stderr.log").string()},
                   {"HOME", root_.string()},
                   {"XDG_DATA_HOME", (root_ / "data").string()},
                   {"XDG_CONFIG_HOME", (root_ / "config").string()},
                   {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                   {"QUILLSHADE_LOG", "info"},
                   {"PATH", "/usr/bin:/bin"}};
    return options;
  }

  std::vector<json> journal() const {
    std::vector<json> entries;
    std::ifstream file(engine_folder() / "fake-engine.jsonl");
    for (std::string line; std::getline(file, line);) {
      auto entry = json::parse(line, nullptr, false);
      if (!entry.is_discarded()) entries.push_back(std::move(entry));
    }
    return entries;
  }

  std::vector<json> journal_events(const std::string& event) const {
    std::vector<json> found;
    for (auto& entry : journal())
      if (entry.value("event", "") == event) found.push_back(entry);
    return found;
  }

  // Live engine processes of this test's engine folder.
  std::vector<pid_t> engine_pids() const {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream file(entry.path() / "cmdline");
      const std::string command_line(std::istreambuf_iterator<char>(file), {});
      if (command_line.find((engine_folder() / "server.mjs").string()) != std::string::npos)
        pids.push_back(std::atoi(entry.path().filename().c_str()));
    }
    return pids;
  }

  void post_to_engine(const std::string& path, const std::string& body) const {
    SpawnOptions curl;
    curl.program = "/usr/bin/node";
    curl.args = {"-e", "fetch('http://127.0.0.1:8787" + path + "',{method:'POST',body:process.argv[1]}).catch(()=>{})",
                 body};
    (void)qs::platform::run_to_completion(curl);
  }

  std::string program_log() const {
    std::ifstream file(root_ / "stderr.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  fs::path root_;
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(ProgramWithEngine, StartsFeedsRestartsAndStopsTheEngine) {
  auto started = qs::platform::spawn(program({"--background"}));
  ASSERT_TRUE(started) << started.error().message;
  program_ = std::move(*started);

  // The first engine: its environment, the key on standard input, the switches pushed once.
  ASSERT_TRUE(eventually([&] { return !journal_events("stdin").empty(); })) << program_log();
  const auto first = journal_events("started").at(0);
  EXPECT_EQ(first["env"]["RERIZIV_HOST"], "127.0.0.1");
  EXPECT_EQ(first["env"]["RERIZIV_PORT"], "8787");
  EXPECT_EQ(first["env"]["QUILLSHADE_SETTINGS"], settings_path().string());
  EXPECT_EQ(first["env"]["QUILLSHADE_KEY_STDIN"], "1");
  EXPECT_EQ(journal_events("stdin").at(0)["length"], 65);

  const auto pushes = [&] {
    int count = 0;
    for (const auto& request : journal_events("request"))
      if (request["path"] == "/cdp-config") {
        EXPECT_EQ(json::parse(request["body"].get<std::string>()),
                  json::parse(R"({"enabled":true,"remember":true,"review":true})"));
        ++count;
      }
    return count;
  };
  ASSERT_TRUE(eventually([&] { return pushes() >= 1; })) << program_log();

  // An engine that dies is started again and gets its own push.
  post_to_engine("/fake/exit", R"({"code":3})");
  ASSERT_TRUE(eventually([&] { return journal_events("started").size() >= 2; })) << program_log();
  EXPECT_TRUE(eventually([&] { return pushes() >= 2; })) << program_log();

  // A second launch with --quit stops the engine and ends the program.
  auto quitter = qs::platform::run_to_completion(program({"--quit"}));
  ASSERT_TRUE(quitter);
  EXPECT_EQ(quitter->exit_code, 0);
  EXPECT_TRUE(eventually([&] { return program_->try_wait().value_or(std::nullopt).has_value(); }));
  EXPECT_EQ(program_->try_wait().value_or(std::nullopt), 0);
  EXPECT_TRUE(eventually([&] { return engine_pids().empty(); }));
}

}  // namespace
