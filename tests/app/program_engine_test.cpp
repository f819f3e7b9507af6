// The real program with a fake engine installed beside it: the engine gets
// its environment and the storage key, the switches are pushed to it, it is
// started again when it dies and stopped when the program quits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "fakes/engine_shapes.hpp"
#include "installed_program.hpp"
#include "platform/process.hpp"
#include "program_home.hpp"
#include "support/files.hpp"
#include "support/json_lines.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using qs::platform::ChildProcess;
using qs::platform::SpawnOptions;

// The engine takes its time to start, die and start again.
bool eventually(const std::function<bool()>& condition) { return qs::test::eventually(condition, 30s, 100ms); }

class ProgramWithEngine : public ::testing::Test {
 protected:
  void TearDown() override {
    if (program_ && !program_->try_wait().value_or(std::nullopt)) (void)program_->kill(), (void)program_->wait();
    installed_.kill_engines();
  }

  fs::path settings_path() const { return installed_.settings_path(); }
  fs::path engine_folder() const { return installed_.engine_folder(); }

  SpawnOptions program(std::vector<std::string> args) const { return installed_.command(args); }

  std::vector<json> journal_events(const std::string& event) const { return installed_.journal_events(event); }

  std::vector<pid_t> engine_pids() const { return installed_.engine_pids(); }

  void post_to_engine(const std::string& path, const std::string& body) const {
    SpawnOptions curl;
    curl.program = "/usr/bin/node";
    curl.args = {"-e", "fetch('http://127.0.0.1:8787" + path + "',{method:'POST',body:process.argv[1]}).catch(()=>{})",
                 body};
    (void)qs::platform::run_to_completion(curl);
  }

  std::string program_log() const { return home_.program_log(); }

  // The program's records that carry this text, in the order they were written.
  std::vector<std::string> records_with(const std::string& text) const {
    std::vector<std::string> found;
    for (auto& line : qs::test::read_lines(home_.path() / "stderr.log"))
      if (line.find(text) != std::string::npos) found.push_back(std::move(line));
    return found;
  }

  std::size_t health_requests() const {
    std::size_t count = 0;
    for (const auto& request : journal_events("request")) count += request["path"] == "/health";
    return count;
  }

  qs::app::testing::ProgramHome home_{"qs-e2e"};
  qs::app::testing::InstalledProgram installed_{home_};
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

// Set-up starts the engine once, off the user-interface thread; the engine
// monitor begins after that start, so it never starts a second engine.
TEST_F(ProgramWithEngine, SetUpStartsTheEngineOnceBeforeTheMonitorLooksAtIt) {
  auto started = qs::platform::spawn(program({"--background"}));
  ASSERT_TRUE(started) << started.error().message;
  program_ = std::move(*started);

  ASSERT_TRUE(eventually([&] { return health_requests() >= 3; })) << program_log();
  EXPECT_EQ(journal_events("started").size(), 1u);
  EXPECT_EQ(records_with("spawning sidecar: ").size(), 1u) << program_log();
  EXPECT_TRUE(records_with("sidecar respawn failed").empty()) << program_log();
  EXPECT_EQ(engine_pids().size(), 1u);
}

// A first start that fails is reported as set-up's own, before the monitor's retries.
TEST_F(ProgramWithEngine, AFailedFirstStartIsSetUpsRecordAndTheMonitorRetriesAfterIt) {
  fs::remove(engine_folder() / "server.mjs");
  auto started = qs::platform::spawn(program({"--background"}));
  ASSERT_TRUE(started) << started.error().message;
  program_ = std::move(*started);

  ASSERT_TRUE(eventually([&] { return !records_with("sidecar respawn failed: ").empty(); })) << program_log();
  const auto first = records_with("sidecar start failed: ");
  ASSERT_EQ(first.size(), 1u) << program_log();
  EXPECT_NE(first[0].find(" error quillshade_desktop_lib: sidecar start failed: sidecar entry not found at "),
            std::string::npos)
      << first[0];
  EXPECT_TRUE(first[0].ends_with("server.mjs")) << first[0];
  const auto log = program_log();
  EXPECT_LT(log.find("sidecar start failed: "), log.find("sidecar respawn failed: ")) << log;
}

TEST_F(ProgramWithEngine, QuitOnAFirstLaunchStartsNoEngine) {
  auto quitter = qs::platform::run_to_completion(program({"--background", "--quit"}));
  ASSERT_TRUE(quitter) << quitter.error().message;
  EXPECT_EQ(quitter->exit_code, 0);
  EXPECT_FALSE(fs::exists(engine_folder() / "fake-engine.jsonl"));
  EXPECT_TRUE(engine_pids().empty());
  EXPECT_FALSE(fs::exists(settings_path()));
}

// Another program of the same user holds 8787 before the program starts and
// answers as a ready engine. It gets health reads and nothing else: neither
// the switches nor the attach request. The program names it once in its log
// and keeps its own engine started; when the other program ends, our engine
// takes the port and gets its push and its attach request.
TEST_F(ProgramWithEngine, AProgramHoldingTheEnginePortGetsNothingUntilOursTakesOver) {
  const auto impostor_folder = home_.path() / "impostor";
  fs::create_directories(impostor_folder);
  qs::test::write_text(impostor_folder / "server.mjs",
                       std::string("import '") + QS_TESTS_DIR + "/fakes/fake_engine.mjs';\n");
  SpawnOptions impostor_options;
  impostor_options.program = "/usr/bin/node";
  impostor_options.args = {(impostor_folder / "server.mjs").string()};
  impostor_options.working_dir = impostor_folder;
  impostor_options.env = {{"RERIZIV_HOST", "127.0.0.1"}, {"RERIZIV_PORT", "8787"}};
  auto impostor = qs::platform::spawn(impostor_options);
  ASSERT_TRUE(impostor) << impostor.error().message;
  const auto impostor_requests = [&](const std::string& path) {
    std::size_t count = 0;
    for (const auto& entry : qs::test::read_json_lines(impostor_folder / "fake-engine.jsonl"))
      count += entry.value("event", "") == "request" && entry.value("path", "") == path;
    return count;
  };
  ASSERT_TRUE(eventually([&] {
    for (const auto& entry : qs::test::read_json_lines(impostor_folder / "fake-engine.jsonl"))
      if (entry.value("event", "") == "listening") return true;
    return false;
  }));

  auto started = qs::platform::spawn(program({"--background"}));
  ASSERT_TRUE(started) << started.error().message;
  program_ = std::move(*started);

  ASSERT_TRUE(eventually([&] { return impostor_requests("/health") >= 5; })) << program_log();
  const auto held = "port 8787 is held by another program (pid " + std::to_string((*impostor)->pid()) + ")";
  const auto records = records_with("not trusting the engine port: ");
  ASSERT_EQ(records.size(), 1u) << program_log();
  EXPECT_TRUE(records[0].ends_with(held)) << records[0];
  EXPECT_EQ(impostor_requests("/cdp-config"), 0u) << program_log();
  EXPECT_EQ(impostor_requests("/cdp-start"), 0u) << program_log();
  EXPECT_FALSE(journal_events("started").empty()) << "our engine is started all the same";

  (void)(*impostor)->kill();
  (void)(*impostor)->wait();
  const auto ours_got = [&](const std::string& path) {
    for (const auto& request : journal_events("request"))
      if (request["path"] == path) return true;
    return false;
  };
  EXPECT_TRUE(eventually([&] { return ours_got("/cdp-config") && ours_got("/cdp-start"); })) << program_log();
  EXPECT_EQ(impostor_requests("/cdp-config") + impostor_requests("/cdp-start"), 0u);
}

// Engines whose child holds the port (a wrapper's child, a child handed the
// listening server, a cluster's worker): the program trusts them, pushes the
// switches and asks them to attach, and each quit road ends every process of
// the engine.
struct ShapeAndRoad {
  qs::test::EngineShape shape;
  const char* road;  // "--quit" from a second launch, or "SIGTERM"
};

class EngineShapeQuit : public ProgramWithEngine, public ::testing::WithParamInterface<ShapeAndRoad> {
 protected:
  // Live processes running anything from the engine folder.
  std::vector<pid_t> engine_tree() const {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto stat = qs::test::read_text(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
      if (qs::test::read_text(entry.path() / "cmdline").find(engine_folder().string()) != std::string::npos)
        pids.push_back(std::stoi(name));
    }
    return pids;
  }

  void TearDown() override {
    ProgramWithEngine::TearDown();
    for (const auto pid : engine_tree()) ::kill(pid, SIGKILL);
  }
};

TEST_P(EngineShapeQuit, IsTrustedAttachedAndLeavesNothingBehind) {
  qs::test::write_engine_shape(engine_folder(), GetParam().shape);
  auto started = qs::platform::spawn(program({"--background"}));
  ASSERT_TRUE(started) << started.error().message;
  program_ = std::move(*started);

  const auto got = [&](const std::string& path) {
    for (const auto& request : journal_events("request"))
      if (request["path"] == path) return true;
    return false;
  };
  ASSERT_TRUE(eventually([&] { return got("/cdp-config") && got("/cdp-start"); })) << program_log();
  EXPECT_TRUE(records_with("is held by another program (pid").empty()) << program_log();
  const auto tree = engine_tree();
  ASSERT_GE(tree.size(), 2u) << "the engine runs in more than one process";

  if (std::string(GetParam().road) == "SIGTERM") {
    ASSERT_EQ(::kill(static_cast<pid_t>(program_->pid()), SIGTERM), 0);
  } else {
    auto quitter = qs::platform::run_to_completion(program({"--quit"}));
    ASSERT_TRUE(quitter);
    EXPECT_EQ(quitter->exit_code, 0);
  }
  EXPECT_TRUE(eventually([&] { return program_->try_wait().value_or(std::nullopt).has_value(); }));
  EXPECT_EQ(program_->try_wait().value_or(std::nullopt), 0);
  EXPECT_TRUE(eventually([&] { return engine_tree().empty(); })) << program_log();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EngineShapeQuit,
    ::testing::Values(ShapeAndRoad{qs::test::EngineShape::Wrapper, "--quit"},
                      ShapeAndRoad{qs::test::EngineShape::Wrapper, "SIGTERM"},
                      ShapeAndRoad{qs::test::EngineShape::HandedServer, "--quit"},
                      ShapeAndRoad{qs::test::EngineShape::HandedServer, "SIGTERM"},
                      ShapeAndRoad{qs::test::EngineShape::ClusterWorker, "--quit"},
                      ShapeAndRoad{qs::test::EngineShape::ClusterWorker, "SIGTERM"}),
    [](const auto& info) {
      return std::string(qs::test::shape_name(info.param.shape)) +
             (std::string(info.param.road) == "SIGTERM" ? "Sigterm" : "SecondLaunchWithQuit");
    });

}  // namespace
