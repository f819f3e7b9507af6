// No outside tool is started by a bare name: Windows would look for it in the
// program's own folder and in the working folder before the system's, so a
// planted tasklist.exe, taskkill.exe or powershell.exe there would run in its
// place. Here they are planted in the working folder (the probe program,
// which records every start), and the Windows object and the engine
// supervisor run with their real tool paths.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/win32.hpp"
#include "platform/windows/windows_platform.hpp"
#include "process/probe_record.hpp"
#include "sidecar/supervisor.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"

namespace qs::sidecar {
namespace {

class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

bool ends_with_ignoring_case(const std::filesystem::path& path, const std::wstring& tail) {
  const auto& text = path.native();
  return text.size() >= tail.size() &&
         CompareStringOrdinal(text.c_str() + text.size() - tail.size(), static_cast<int>(tail.size()), tail.c_str(),
                              static_cast<int>(tail.size()), TRUE) == CSTR_EQUAL;
}

TEST(ToolPaths, EveryToolIsStartedByItsFullPathInTheSystemFolder) {
  test::TempFolder planted("qs-planted");
  for (const auto* tool : {L"tasklist.exe", L"taskkill.exe", L"powershell.exe"})
    std::filesystem::copy_file(qs::testing::host_path(QS_PROBE_PATH), planted.path() / tool);
  test::TempFolder engine_folder("qs-engine");
  test::write_text(engine_folder.path() / "server.mjs", "");
  // An installed copy, so that a launch ends the old ChatGPT with taskkill first.
  test::TempFolder program_files("qs-program-files");
  test::ScopedEnvironment program_files_variable(L"ProgramFiles", program_files.path().wstring());
  test::write_text(program_files.path() / L"WindowsApps" / L"OpenAI.Codex_1.0.0.0_x64__pub" / L"app" / L"ChatGPT.exe",
                   "not a program");

  {
    WorkingFolder here(planted.path());
    platform::WindowsPlatform windows;  // the program's own tools
    (void)windows.chatgpt_running();
    (void)windows.installer_running();
    windows.close_chatgpt();
    (void)windows.appx_install_location();
    (void)windows.launch_chatgpt(9222);

    SidecarOptions options;  // the program's own PowerShell
    options.sidecar_dir = engine_folder.path();
    options.sweep_pause = std::chrono::milliseconds(0);
    SidecarSupervisor supervisor(options);
    supervisor.kill_stale_sidecars();
  }
  for (const auto* tool : {"tasklist-", "taskkill-", "powershell-"})
    EXPECT_TRUE(qs::testing::probe_records_in(planted.path(), tool).empty()) << "the planted " << tool << " ran";

  const auto system = platform::win32::system_folder();
  const auto tools = platform::WindowsTools::in_system_folder();
  EXPECT_EQ(tools.tasklist, system / L"tasklist.exe");
  EXPECT_EQ(tools.taskkill, system / L"taskkill.exe");
  EXPECT_EQ(tools.powershell, system / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe");
  EXPECT_EQ(SidecarOptions{}.powershell, tools.powershell);
  EXPECT_TRUE(system.is_absolute());
  EXPECT_TRUE(ends_with_ignoring_case(system, L"\\system32")) << system.string();
}

}  // namespace
}  // namespace qs::sidecar
