// A child spawned as a tree of its own, started through a launcher that runs
// the real program as its child, as package-manager shims do (Windows has no
// exec): the grandchild belongs to the tree and an unrelated process does
// not; the tree is ended and waited for as one, and it ends with its last
// handle. Each case runs with a plain launcher and with one that puts its
// child in a job of its own, so the two jobs nest.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/windows/child_start.hpp"
#include "platform/windows/job_object.hpp"
#include "support/files.hpp"
#include "support/this_program.hpp"
#include "support/waiting.hpp"
#include "windows_support.hpp"

#include <tlhelp32.h>

namespace qs::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path fake_launcher() { return test::executable_folder() / L"qs_fake_launcher.exe"; }

// The test's own handle on a process, so that its id stays its own.
struct Process {
  explicit Process(DWORD id) : pid(id), handle(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id)) {}
  ~Process() {
    if (handle) {
      TerminateProcess(handle, 1);
      CloseHandle(handle);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool running() const { return handle && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT; }
  bool ends_within(std::chrono::milliseconds limit) const {
    return handle && WaitForSingleObject(handle, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }

  DWORD pid;
  HANDLE handle;
};

struct Launcher {
  const char* name;
  bool own_job;
  friend void PrintTo(const Launcher& launcher, std::ostream* out) { *out << launcher.name; }
};

class ProcessTree : public ::testing::TestWithParam<Launcher> {
 protected:
  // The launcher as the child, own_tree as asked, and the program it started.
  void launch(bool own_tree = true) {
    std::vector<std::string> args;
    if (GetParam().own_job) args.push_back("--own-job");
    const auto pid_file = folder_.path() / L"grandchild.pid";
    args.push_back(test::utf8(pid_file));
    args.push_back(test::utf8(fake_launcher()));
    args.push_back("--sleep");
    auto spawned = spawn({.program = fake_launcher(), .args = args, .own_tree = own_tree});
    ASSERT_TRUE(spawned) << spawned.error().message;
    child_ = std::move(*spawned);
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(pid_file); }, 30s)) << "the launcher started nothing";
    grandchild_ = std::make_unique<Process>(static_cast<DWORD>(std::stoul(test::read_text(pid_file))));
    ASSERT_TRUE(grandchild_->running());
  }

  // Whether every process still in the tree is a console host Wine started.
  bool only_wine_helpers_in_tree() const {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    bool only_helpers = true;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
      if (child_->in_tree(entry.th32ProcessID) && _wcsicmp(entry.szExeFile, L"conhost.exe") != 0) only_helpers = false;
    CloseHandle(snapshot);
    return only_helpers;
  }

  test::TempFolder folder_{L"qs-process-tree"};
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<Process> grandchild_;
};

TEST_P(ProcessTree, HoldsTheLaunchedProgramAndNoOtherProcess) {
  launch();
  auto unrelated = spawn({.program = fake_launcher(), .args = {"--sleep"}});
  ASSERT_TRUE(unrelated);
  Process unrelated_process((*unrelated)->pid());

  EXPECT_TRUE(child_->in_tree(child_->pid()));
  EXPECT_TRUE(child_->in_tree(grandchild_->pid)) << "the program the launcher started";
  EXPECT_FALSE(child_->in_tree((*unrelated)->pid())) << "a process started by the test itself";
  EXPECT_FALSE(child_->in_tree(GetCurrentProcessId())) << "the program that spawned the tree";

  // Once it has ended, its id is no longer the tree's, though a handle holds it.
  TerminateProcess(grandchild_->handle, 1);
  ASSERT_TRUE(grandchild_->ends_within(10s));
  EXPECT_FALSE(child_->in_tree(grandchild_->pid));
}

TEST_P(ProcessTree, KillTreeEndsTheLauncherAndWhatItStarted) {
  launch();
  ASSERT_TRUE(child_->kill_tree());
  EXPECT_TRUE(grandchild_->ends_within(10s)) << "the launched program outlived its tree";
  EXPECT_TRUE(child_->wait_tree(10s));
  const auto state = child_->try_wait();
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, std::optional<int>(1));
}

TEST_P(ProcessTree, WaitTreeLastsUntilTheLaunchedProgramHasEnded) {
  launch();
  // The launcher alone ends; what it started goes on.
  ASSERT_TRUE(child_->kill());
  ASSERT_EQ(child_->wait(), 1);
  EXPECT_FALSE(child_->wait_tree(300ms)) << "the tree's wait ended with the launcher";
  EXPECT_TRUE(grandchild_->running());

  TerminateProcess(grandchild_->handle, 1);
  ASSERT_TRUE(grandchild_->ends_within(30s));
  // Wine starts a console host of its own for the console programs of the
  // tree and puts it in the job, where it may stay after the programs it
  // served have ended: under Wine the processes this test started count.
  EXPECT_TRUE(child_->wait_tree(30s) || (test::running_under_wine() && only_wine_helpers_in_tree()))
      << "the tree's wait outlasted the launched program";
}

TEST_P(ProcessTree, EndsWhenItsLastHandleCloses) {
  launch();
  const Process launcher(child_->pid());
  child_.reset();  // as when this program ends
  EXPECT_TRUE(launcher.ends_within(10s));
  EXPECT_TRUE(grandchild_->ends_within(10s));
}

TEST_P(ProcessTree, WithoutItsOwnTreeIsATreeOfOne) {
  launch(false);
  EXPECT_TRUE(child_->in_tree(child_->pid()));
  EXPECT_FALSE(child_->in_tree(grandchild_->pid));
  ASSERT_TRUE(child_->kill_tree());
  EXPECT_TRUE(child_->wait_tree(10s));
  EXPECT_TRUE(grandchild_->running()) << "only the child itself is ended";
}

INSTANTIATE_TEST_SUITE_P(Launchers, ProcessTree,
                         ::testing::Values(Launcher{"Plain", false}, Launcher{"WithAJobOfItsOwn", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Running or ended by the process itself, never by its exit code: 259 is
// also STILL_ACTIVE's number.
TEST(ProcessExit, ACodeOf259IsAnEnd) {
  auto child = spawn({.program = fake_launcher(), .args = {"--exit", "259"}, .own_tree = true});
  ASSERT_TRUE(child);
  EXPECT_EQ((*child)->wait(), 259);
  const auto state = (*child)->try_wait();
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, std::optional<int>(259));
  EXPECT_TRUE((*child)->wait_tree(10s));
}

// The process a refused resume was asked to let run, opened by the test.
std::unique_ptr<Process> refused_process;

DWORD WINAPI refuse_to_resume(HANDLE thread) {
  refused_process = std::make_unique<Process>(GetProcessIdOfThread(thread));
  SetLastError(ERROR_ACCESS_DENIED);
  return static_cast<DWORD>(-1);
}

std::string system_text(DWORD code) {
  char* buffer = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// A child started suspended into its job that the system will not let run
// is ended, never handed back as started: its start fails with the system's
// reason. Let run, the same start runs.
TEST(SuspendedStart, AChildThatCannotBeLetRunIsEndedAndItsStartFails) {
  test::TempFolder folder(L"qs-suspended-start");
  const auto pid_file = folder.path() / L"child.pid";
  const SpawnOptions options{.program = fake_launcher(),
                             .args = {test::utf8(pid_file), test::utf8(fake_launcher()), "--exit", "0"}};
  auto job = win32::JobObject::ending_with_its_handle();
  ASSERT_TRUE(job);

  const auto refused = start_child(options, &*job, refuse_to_resume);
  ASSERT_FALSE(refused);
  ASSERT_FALSE(system_text(ERROR_ACCESS_DENIED).empty());
  EXPECT_EQ(refused.error().message, "the started process could not be let run: " + system_text(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(refused_process && refused_process->handle);
  EXPECT_TRUE(refused_process->ends_within(0ms)) << "the child was left behind";
  EXPECT_FALSE(std::filesystem::exists(pid_file)) << "the child ran";

  const auto started = start_child(options, &*job);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(started->in_job);
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(pid_file); }, 30s)) << "let run, it runs";
  EXPECT_EQ(WaitForSingleObject(started->process.get(), 30000), WAIT_OBJECT_0);
  refused_process.reset();
}

}  // namespace
}  // namespace qs::platform
