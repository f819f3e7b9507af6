// A system tool's captured output: what is kept of each stream has a cap,
// and a tool whose output never ends is still ended at its time limit.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/log.hpp"
#include "platform/windows/system_tool.hpp"
#include "support/log_capture.hpp"
#include "support/this_program.hpp"
#include "windows_support.hpp"

namespace qs::platform {
namespace {

using namespace std::chrono_literals;

SpawnOptions flood(std::vector<std::string> args) {
  return {
      .program = test::executable_folder() / L"qs_fake_flood.exe",
      .args = std::move(args),
      .stdout_mode = OutputMode::Capture,
      .stderr_mode = OutputMode::Capture,
  };
}

// Every fake flood still running, ended: a call stuck reading one then returns.
void end_every_flood() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (std::wstring(entry.szExeFile) != L"qs_fake_flood.exe") continue;
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
}

TEST(ToolOutput, IsCutAtOneMebibyteAndTheToolStillRunsToItsEnd) {
  // Eight times the cap: the tool finishes only if what is over it is read too.
  const auto completed = run_system_tool(flood({"8388608"}), 60s);
  ASSERT_TRUE(completed) << "the tool did not finish";
  EXPECT_EQ(completed->exit_code, 0);
  ASSERT_EQ(completed->stdout_text.size(), 1048576u);
  EXPECT_EQ(completed->stdout_text.find_first_not_of('f'), std::string::npos);
  EXPECT_EQ(completed->stderr_text, "");
}

TEST(ToolOutput, WithoutEndIsEndedAtTheLimit) {
  test::LogCapture log{log::platform_windows()};
  std::promise<std::optional<Completed>> returned;
  auto done = returned.get_future();
  const auto began = std::chrono::steady_clock::now();
  std::thread worker([&] { returned.set_value(run_system_tool(flood({}), 2s)); });
  const bool in_time = done.wait_for(60s) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - began;
  if (!in_time) end_every_flood();
  worker.join();
  ASSERT_TRUE(in_time) << "the call kept reading a tool that never stops writing";
  // The limit, and Wine's start of the tool and end of the job around it.
  EXPECT_LT(took, 2s + 2500ms);
  EXPECT_FALSE(done.get()) << "a tool over its limit is no answer";
  EXPECT_EQ(log.texts(spdlog::level::warn),
            std::vector<std::string>{"qs_fake_flood.exe did not finish within 2 s and was ended"});
}

}  // namespace
}  // namespace qs::platform
