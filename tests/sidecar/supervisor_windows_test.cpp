// The engine supervisor on Windows (run under Wine): the probe program stands
// in for node.exe and powershell.exe and records what each was given.
#include "sidecar/supervisor.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include "core/log.hpp"

#include "process/probe_record.hpp"
#include "sidecar/powershell_text.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace qs::sidecar {
namespace {

using qs::testing::ProbeRecord;
using qs::testing::probe_records_in;
using test::TempFolder;
using test::utf8;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class WindowsSupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder name a careless PowerShell command would break on.
    sidecar_dir = root.path() / std::filesystem::path(u8"O'Neil\u2019s sidecar");
    node_folder = sidecar_dir / "runtime" / "win-x64";
    tools = root.path() / "tools";
    std::filesystem::create_directories(node_folder);
    std::filesystem::create_directories(tools);
    std::filesystem::copy_file(qs::testing::host_path(QS_PROBE_PATH), node_folder / "node.exe");
    std::filesystem::copy_file(qs::testing::host_path(QS_PROBE_PATH), tools / "powershell.exe");
    test::write_text(sidecar_dir / "server.mjs", "");
  }

  SidecarOptions options(std::optional<std::string> key) const {
    SidecarOptions options;
    options.sidecar_dir = sidecar_dir;
    options.settings_path = root.path() / "data" / "settings.json";
    options.node_executable = [] { return std::optional<std::filesystem::path>(); };
    options.storage_key = std::move(key);
    options.powershell = tools / "powershell.exe";
    options.sweep_pause = std::chrono::milliseconds(10);
    return options;
  }

  std::optional<ProbeRecord> node_record(std::uint32_t pid) const {
    return qs::testing::wait_for_probe_record(node_folder / ("node-" + std::to_string(pid) + ".record"));
  }

  TempFolder root{"qs-sidecar-win"};
  std::filesystem::path sidecar_dir;
  std::filesystem::path node_folder;
  std::filesystem::path tools;
};

TEST_F(WindowsSupervisorTest, StartsNodeWithItsEnvironmentAndTheKeyLine) {
  struct Case {
    std::optional<std::string> key;
    std::string stdin_bytes;
  };
  // None of the engine's variables comes from the program's own
  // environment, whatever the letter case of its name there.
  test::ScopedEnvironment inherited;
  inherited.set(L"quillshade_key_stdin", L"1");
  inherited.set(L"RERIZIV_HOST", L"0.0.0.0");
  inherited.set(L"Reriziv_Port", L"1");
  inherited.set(L"QUILLSHADE_SETTINGS", L"C:\\elsewhere\\settings.json");
  for (const auto& c : {Case{kKey, kKey + "\n"}, Case{std::nullopt, ""}}) {
    SidecarSupervisor supervisor(options(c.key));
    ASSERT_TRUE(supervisor.start_sidecar());
    const auto pid = supervisor.sidecar_pid();
    ASSERT_TRUE(pid);
    // The probe writes its record only after reading to the end of its input.
    const auto record = node_record(*pid);
    ASSERT_TRUE(record) << "the engine never saw the end of its input";
    EXPECT_EQ(record->args, std::vector<std::string>{utf8(sidecar_dir / "server.mjs")});
    EXPECT_TRUE(std::filesystem::equivalent(test::path_from_utf8(record->cwd), sidecar_dir));
    EXPECT_EQ(record->values_of("RERIZIV_HOST", true), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(record->values_of("RERIZIV_PORT", true), std::vector<std::string>{"8787"});
    EXPECT_EQ(record->values_of("QUILLSHADE_SETTINGS", true),
              std::vector<std::string>{utf8(root.path() / "data" / "settings.json")});
    EXPECT_EQ(record->values_of("QUILLSHADE_KEY_STDIN", true).size(), c.key ? 1u : 0u);
    EXPECT_EQ(record->stdin_bytes, c.stdin_bytes);

    supervisor.stop_sidecar();
    EXPECT_FALSE(supervisor.sidecar_pid());
    EXPECT_EQ(supervisor.sidecar_status(), SidecarStatus::stopped());
  }
}

TEST_F(WindowsSupervisorTest, SweepsWithOneEncodedPowerShellListingOfTheEnginePort) {
  SidecarSupervisor supervisor(options(std::nullopt));
  supervisor.kill_stale_sidecars();
  const auto records = probe_records_in(tools, "powershell-");
  ASSERT_EQ(records.size(), 1u);
  const auto& args = records[0].args;
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-NoProfile");
  EXPECT_EQ(args[1], "-NonInteractive");
  EXPECT_EQ(args[2], "-EncodedCommand");
  const auto command = testing::decoded_utf16le_base64(args[3]);
  EXPECT_NE(command.find("Get-NetTCPConnection -LocalPort 8787 -State Listen"), std::string::npos) << command;
}

// PowerShell stuck on a system service that never answers (a fake tool that
// starts a child and never ends): start-up and quit each give up on the sweep
// at its limit, with a warning naming it, and nothing of it stays running.
TEST_F(WindowsSupervisorTest, AStuckSweepIsEndedAtItsLimit) {
  using namespace std::chrono_literals;
  std::filesystem::remove(tools / "powershell.exe");
  std::filesystem::copy_file(qs::testing::host_path(QS_FAKE_TOOL_PATH), tools / "powershell.exe");
  test::write_text(tools / "powershell.hang", "");
  auto stuck = options(std::nullopt);
  stuck.sweep_limit = 2s;
  test::LogCapture log(log::platform_windows());
  SidecarSupervisor supervisor(stuck);

  // The limit, the 10 ms pause and (start) the engine's own start, with room for Wine's slow process starts.
  const auto within = 2s + 10ms + 2500ms;
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(supervisor.start_sidecar());
  EXPECT_LT(std::chrono::steady_clock::now() - began, within);
  EXPECT_TRUE(supervisor.sidecar_pid());
  began = std::chrono::steady_clock::now();
  supervisor.stop_sidecar();
  EXPECT_LT(std::chrono::steady_clock::now() - began, within);
  EXPECT_EQ(supervisor.sidecar_status(), SidecarStatus::stopped());

  EXPECT_EQ(log.texts(spdlog::level::warn),
            std::vector<std::string>(2, "powershell.exe did not finish within 2 s and was ended"));
  const auto pids = test::read_lines(tools / "powershell.pids");
  EXPECT_EQ(pids.size(), 4u) << "two sweeps, each PowerShell with a child";
  for (const auto& pid : pids) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
    if (!process) continue;
    EXPECT_EQ(WaitForSingleObject(process, 2000), WAIT_OBJECT_0) << "still running: " << pid;
    CloseHandle(process);
  }
}

// PowerShell never runs here: the fake tool standing in for it prints the
// listing a real one would, made of the command lines the system shows of
// real processes (the probe standing in for node.exe records them). The
// engine and a script of its folder that listens on the port are ended; the
// same script not listening, and node given the folder in any argument but
// the script, run on.
TEST_F(WindowsSupervisorTest, TheSweepEndsOnlyNodeWhoseScriptIsOurs) {
  std::filesystem::remove(tools / "powershell.exe");
  std::filesystem::copy_file(qs::testing::host_path(QS_FAKE_TOOL_PATH), tools / "powershell.exe");
  SidecarSupervisor engine_owner(options(std::nullopt));
  ASSERT_TRUE(engine_owner.start_sidecar());
  const auto engine_pid = *engine_owner.sidecar_pid();

  const auto folder = utf8(sidecar_dir);
  struct Other {
    const char* name;
    std::vector<std::string> args;
    bool listens;
    bool ended;
    std::unique_ptr<platform::ChildProcess> child;
  };
  std::vector<Other> others;
  others.push_back({"a script of the folder on the port", {folder + "\\worker.mjs"}, true, true, nullptr});
  others.push_back({"a script of the folder off the port", {folder + "\\worker.mjs"}, false, false, nullptr});
  others.push_back({"the folder after the script", {"C:\\Users\\me\\serve.js", folder + "\\"}, true, false, nullptr});
  others.push_back({"the folder's settings", {"app.js", "--config", folder + "\\settings.json"}, true, false, nullptr});
  others.push_back({"a module of the folder", {"--require", folder + "\\hook.cjs", "app.js"}, true, false, nullptr});

  std::string listing;
  const auto list = [&](std::uint32_t pid, bool listens) {
    const auto record = node_record(pid);
    ASSERT_TRUE(record) << pid;
    listing += std::to_string(pid) + (listens ? " 1 " : " 0 ") + testing::base64_of(record->command_line) + "\r\n";
  };
  list(engine_pid, false);
  for (auto& other : others) {
    auto child = platform::spawn({.program = node_folder / "node.exe", .args = other.args});
    ASSERT_TRUE(child) << other.name;
    other.child = std::move(*child);
    list(other.child->pid(), other.listens);
  }
  test::write_text(tools / "powershell.out", listing);

  SidecarSupervisor(options(std::nullopt)).kill_stale_sidecars();
  const auto ends = [](std::uint32_t pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, 20000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
  };
  EXPECT_TRUE(ends(engine_pid)) << "the engine";
  for (auto& other : others) {
    if (other.ended) {
      EXPECT_TRUE(ends(other.child->pid())) << other.name;
      continue;
    }
    const auto running = other.child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running) << other.name << " was ended";
    (void)other.child->kill();
    (void)other.child->wait();
  }
  engine_owner.stop_sidecar();
}

}  // namespace
}  // namespace qs::sidecar
