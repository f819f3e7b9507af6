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

TEST_F(WindowsSupervisorTest, SweepsWithOneEncodedPowerShellCommandNamingThisFolder) {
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
  const std::string prefix = "$script = ";
  ASSERT_EQ(command.substr(0, prefix.size()), prefix);
  const auto literal = testing::read_literal(std::string_view(command).substr(prefix.size()));
  ASSERT_TRUE(literal) << command;
  EXPECT_EQ(literal->first, utf8(sidecar_dir / "server.mjs"));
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

// PowerShell never runs here, so its rule is read as text and applied to the
// command lines the process layer really builds, as the probe standing in
// for node.exe recorded them: it must pick the engine, quoted or not, and
// nothing else that node runs.
TEST_F(WindowsSupervisorTest, TheSweepsRuleMatchesTheEngineAsTheSystemShowsIt) {
  for (const auto* folder_name : {u8"O'Neil\u2019s sidecar", u8"plain"}) {
    sidecar_dir = root.path() / std::filesystem::path(folder_name);
    node_folder = sidecar_dir / "runtime" / "win-x64";
    std::filesystem::create_directories(node_folder);
    std::filesystem::copy_file(qs::testing::host_path(QS_PROBE_PATH), node_folder / "node.exe",
                               std::filesystem::copy_options::skip_existing);
    test::write_text(sidecar_dir / "server.mjs", "");
    const auto rule = stale_sweep_script(utf8(sidecar_dir / "server.mjs"));

    SidecarSupervisor supervisor(options(std::nullopt));
    ASSERT_TRUE(supervisor.start_sidecar());
    const auto engine = node_record(*supervisor.sidecar_pid());
    ASSERT_TRUE(engine);
    EXPECT_EQ(testing::sweep_rule_matches(rule, engine->command_line), true) << engine->command_line;
    supervisor.stop_sidecar();

    for (const auto& other : {sidecar_dir / "server.mjs.bak", root.path() / "other" / "server.mjs"}) {
      auto child = platform::spawn({.program = node_folder / "node.exe", .args = {utf8(other)}});
      ASSERT_TRUE(child);
      const auto record = node_record((*child)->pid());
      ASSERT_TRUE(record);
      EXPECT_EQ(testing::sweep_rule_matches(rule, record->command_line), false) << record->command_line;
      (void)(*child)->kill();
      (void)(*child)->wait();
    }
  }
}

}  // namespace
}  // namespace qs::sidecar
