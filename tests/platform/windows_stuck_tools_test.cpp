// The system's tools with a stuck service behind them (fake tools that start
// a child and never end): every call gives up at its tool's limit, takes the
// road of a failed call with a warning naming the tool and the limit, and
// leaves nothing of the tool running.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "core/log.hpp"
#include "platform/windows/windows_platform.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "windows_support.hpp"

namespace qs::platform {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;
using testing::FakeTools;

constexpr auto kLimit = 2s;
// Wine starts a program in some tens of milliseconds; a call that honours
// the limit ends well inside this.
constexpr auto kStartSlack = 2500ms;
constexpr const char* kChatGptListed = "ChatGPT.exe                  4242 Console                    1    120,000 K\r\n";

class StuckTools : public ::testing::Test {
 protected:
  std::unique_ptr<WindowsPlatform> make_platform() {
    auto tools = fakes_.tools();
    tools.tasklist_limit = tools.taskkill_limit = tools.powershell_limit = kLimit;
    return std::make_unique<WindowsPlatform>(WindowsPlatformOptions{.clock = clock_, .tools = tools});
  }

  // The call's wall-clock time. It runs on a thread of its own: a call that
  // does not return within 90 s fails the test, and the stuck tools are then
  // ended so that it can.
  std::chrono::milliseconds timed(const std::function<void()>& call) {
    std::promise<void> returned;
    auto done = returned.get_future();
    const auto began = std::chrono::steady_clock::now();
    std::thread worker([&] {
      call();
      returned.set_value();
    });
    if (done.wait_for(90s) != std::future_status::ready) {
      ADD_FAILURE() << "the call waited for a stuck tool without end";
      for (const auto* tool : {L"tasklist", L"taskkill", L"powershell"})
        for (const auto pid : fakes_.stuck_processes(tool))
          if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            TerminateProcess(process, 1);
            CloseHandle(process);
          }
    }
    worker.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  }

  // Every stuck start left a tool and its child behind it; none of them runs now.
  void expect_nothing_left_of(const std::wstring& tool, std::size_t starts) {
    const auto pids = fakes_.stuck_processes(tool);
    EXPECT_EQ(pids.size(), 2 * starts) << testing::narrow(tool) << ": a start and its child each";
    for (const auto pid : pids) EXPECT_TRUE(testing::process_ended(pid, 2s)) << testing::narrow(tool) << " " << pid;
  }

  TempFolder program_files_{L"qs-program-files"};
  test::ScopedEnvironment program_files_variable_{L"ProgramFiles", program_files_.path().wstring()};
  FakeTools fakes_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  test::LogCapture log_{log::platform_windows()};
};

TEST_F(StuckTools, AProcessListThatNeverComesIsNoAnswer) {
  fakes_.make_stuck(L"tasklist");
  auto platform = make_platform();
  bool running = true;
  bool installer = true;
  EXPECT_LT(timed([&] { running = platform->chatgpt_running(); }), kLimit + kStartSlack);
  EXPECT_LT(timed([&] { installer = platform->installer_running(); }), kLimit + kStartSlack);
  EXPECT_FALSE(running);
  EXPECT_FALSE(installer);
  // Quit: neither list answers, so nothing is closed.
  EXPECT_LT(timed([&] { platform->close_chatgpt(); }), 2 * (kLimit + kStartSlack));
  EXPECT_TRUE(fakes_.calls(L"taskkill").empty());

  EXPECT_EQ(log_.texts(spdlog::level::warn),
            std::vector<std::string>(4, "tasklist.exe did not finish within 2 s and was ended"));
  expect_nothing_left_of(L"tasklist", 4);
}

TEST_F(StuckTools, AStoreQueryThatNeverAnswersFindsNothing) {
  fakes_.make_stuck(L"powershell");
  auto platform = make_platform();
  bool installed = true;
  EXPECT_LT(timed([&] { installed = platform->chatgpt_installed(); }), kLimit + kStartSlack);
  EXPECT_FALSE(installed);
  EXPECT_EQ(log_.texts(spdlog::level::warn),
            std::vector<std::string>{"powershell.exe did not finish within 2 s and was ended"});
  expect_nothing_left_of(L"powershell", 1);
}

TEST_F(StuckTools, AStuckTaskkillStillEndsTheCloseAfterItsWait) {
  fakes_.set_output(L"tasklist", kChatGptListed);
  fakes_.make_stuck(L"taskkill");
  auto platform = make_platform();
  // The wait for ChatGPT to end that follows runs on the test's clock, but
  // each of its 26 polls starts the fake tasklist for real, which on a busy
  // machine takes long: here only the return counts, not its time.
  (void)timed([&] { platform->close_chatgpt(); });
  EXPECT_EQ(fakes_.calls(L"taskkill"), (std::vector<std::string>{"/IM|ChatGPT.exe|/F|/T"}));
  EXPECT_EQ(log_.texts(spdlog::level::warn),
            std::vector<std::string>{"taskkill.exe did not finish within 2 s and was ended"});
  expect_nothing_left_of(L"taskkill", 1);
}

TEST(ToolLimits, AreAFewSecondsEach) {
  const auto tools = WindowsTools::in_system_folder();
  EXPECT_EQ(tools.tasklist_limit, 5s);
  EXPECT_EQ(tools.taskkill_limit, 5s);
  EXPECT_EQ(tools.powershell_limit, 8s);
}

}  // namespace
}  // namespace qs::platform
