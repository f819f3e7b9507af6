// ChatGPT's processes: tasklist read through a fake that prints recorded
// lists (Wine's own prints nothing), the launch guards and their errors, the
// activation error path, and a stub ChatGPT.exe started and ended for real.
#include <gtest/gtest.h>

#include <cwctype>

#include "core/log.hpp"
#include "platform/windows/activation.hpp"
#include "platform/process.hpp"
#include "platform/windows/windows_platform.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/this_program.hpp"
#include "windows_support.hpp"

namespace qs::platform {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnvironment;
using test::TempFolder;
using testing::FakeTools;

// Tasklist prints this sentence instead of an empty list, so output that is not empty does not by
// itself mean a match.
constexpr const char* kNoTasks = "INFO: No tasks are running which match the specified criteria.\r\n";
constexpr const char* kChatGptListed = "ChatGPT.exe                  4242 Console                    1    120,000 K\r\n";

// Every test gets an empty ProgramFiles folder, fake tools and a clock moved by hand. The log
// capture lets tests check what the platform reported as well as what it ran.
class ChatGptProcesses : public ::testing::Test {
 protected:
  // Without an argument the platform gets the fixture's fakes. Tests pass their own set to replace
  // a single tool, for example with a path that does not exist.
  std::unique_ptr<WindowsPlatform> make_platform(std::optional<WindowsTools> tools = std::nullopt) {
    return std::make_unique<WindowsPlatform>(
        WindowsPlatformOptions{.clock = clock_, .tools = tools.value_or(fakes_.tools())});
  }

  std::filesystem::path install(const std::wstring& package) {
    const auto exe = program_files_.path() / L"WindowsApps" / package / L"app" / L"ChatGPT.exe";
    test::write_text(exe, "stub");
    return exe;
  }

  TempFolder program_files_{L"qs-program-files"};
  ScopedEnvironment program_files_variable_{L"ProgramFiles", program_files_.path().wstring()};
  FakeTools fakes_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  test::LogCapture log_{log::platform_windows()};
};

TEST_F(ChatGptProcesses, RunningWhenTasklistNamesChatGptExactly) {
  // The fake prints its text whatever filter it is given, so these cases test the platform's own
  // reading of the name, including its letter case.
  const struct {
    const char* output;
    bool running;
  } cases[] = {
      {kChatGptListed, true},
      {kNoTasks, false},
      {"chatgpt.exe                  4242 Console\r\n", false},
      {"", false},
  };
  auto platform = make_platform();
  for (const auto& c : cases) {
    // The same platform sees new output each round, so a cached running state would fail the next
    // differing case.
    fakes_.set_output(L"tasklist", c.output);
    EXPECT_EQ(platform->chatgpt_running(), c.running) << c.output;
  }
  EXPECT_EQ(fakes_.calls(L"tasklist").front(), "/FI|IMAGENAME eq ChatGPT.exe|/NH");

  auto missing = fakes_.tools();
  missing.tasklist = fakes_.folder() / L"missing.exe";
  // A tasklist that cannot be started counts as not running instead of raising an error.
  EXPECT_FALSE(make_platform(missing)->chatgpt_running());
}

TEST_F(ChatGptProcesses, InstallerRunningReadsTheCsvProcessList) {
  // The match ignores letter case and looks at the kind of program: a ChatGPT setup or updater and
  // WinGet count as installers, while ChatGPT itself and its helper do not.
  const struct {
    const char* output;
    bool installer;
  } cases[] = {
      {"\"explorer.exe\",\"10\",\"Console\",\"1\",\"9 K\"\r\n\"ChatGPTSetup.exe\",\"11\",\"Console\",\"1\",\"9 K\"\r\n", true},
      {"\"chatgpt-updater.exe\",\"11\",\"Console\",\"1\",\"9 K\"\r\n", true},
      {"\"WinGet.exe\",\"11\",\"Console\",\"1\",\"9 K\"\r\n", true},
      {"\"ChatGPT.exe\",\"11\",\"Console\",\"1\",\"9 K\"\r\n\"ChatGPTHelper.exe\",\"12\",\"Console\",\"1\",\"9 K\"\r\n", false},
      {kNoTasks, false},
  };
  auto platform = make_platform();
  for (const auto& c : cases) {
    fakes_.set_output(L"tasklist", c.output);
    EXPECT_EQ(platform->installer_running(), c.installer) << c.output;
  }
  // No image filter is passed here, because an installer can have one of several names and the
  // whole list has to be searched.
  EXPECT_EQ(fakes_.calls(L"tasklist").front(), "/NH|/FO|CSV");
}

TEST_F(ChatGptProcesses, NothingIsClosedOrStartedWhileAnInstallerRuns) {
  install(L"OpenAI.Codex_1.0.0.0_x64__pub");
  // ChatGPT is listed next to the installer, so there is something to close and only the installer
  // guard can hold taskkill back.
  fakes_.set_output(L"tasklist", "\"ChatGPT.exe\",\"1\"\r\n\"WinGet.exe\",\"2\"\r\n");
  auto platform = make_platform();

  // A package is installed, so this refusal cannot come from a missing executable.
  const auto launched = platform->launch_chatgpt(9222);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().message, "a Windows app install is running");

  platform->close_chatgpt();
  platform->close_chatgpt_for_port();
  // Checked after the launch and both ways of closing, so it covers all three calls.
  EXPECT_TRUE(fakes_.calls(L"taskkill").empty());
  EXPECT_TRUE(log_.contains("info ChatGPT installer is running - not closing ChatGPT"));
}

TEST_F(ChatGptProcesses, LaunchWithNothingInstalledForgetsTheInstalledAnswer) {
  fakes_.set_output(L"tasklist", kNoTasks);
  fakes_.set_exit_code(L"powershell", 1);
  auto platform = make_platform();
  // This stores a negative answer, which the failed launch below has to drop.
  EXPECT_FALSE(platform->chatgpt_installed());

  const auto launched = platform->launch_chatgpt(9222);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().message, "ChatGPT.exe not found under WindowsApps");
  EXPECT_TRUE(fakes_.calls(L"taskkill").empty());

  install(L"OpenAI.Codex_1.0.0.0_x64__pub");
  // The test never advances the clock and does not invalidate the cache itself, so a yes here
  // shows that the launch forgot the old answer.
  EXPECT_TRUE(platform->chatgpt_installed());
}

TEST_F(ChatGptProcesses, OnePackageFamilyGivesOneActivation) {
  install(L"OpenAI.Codex_1.0.0.0_x64__pub");
  install(L"OpenAI.Codex_2.0.0.0_x64__pub");
  const auto old_key = testing::register_package(L"OpenAI.Codex_1.0.0.0_x64__pub");
  const auto new_key = testing::register_package(L"OpenAI.Codex_2.0.0.0_x64__pub");
  fakes_.set_output(L"tasklist", kNoTasks);
  fakes_.set_exit_code(L"powershell", 1);
  auto platform = make_platform();
  ASSERT_TRUE(platform->chatgpt_installed());

  // Wine registers no activation manager, so the one attempt fails.
  const auto launched = platform->launch_chatgpt(9222);
  ASSERT_FALSE(launched);
  EXPECT_TRUE(launched.error().message.starts_with("ActivateApplication(OpenAI.Codex_pub!App): "))
      << launched.error().message;
  // The prefix alone is not enough: some text giving the reason must follow it.
  EXPECT_GT(launched.error().message.size(), std::string("ActivateApplication(OpenAI.Codex_pub!App): ").size());

  const auto text = log_.text();
  const std::string warning = "warning launch OpenAI.Codex_pub!App failed: ";
  const auto first = text.find(warning);
  ASSERT_NE(first, std::string::npos) << text;
  // The search resumes behind the first warning, so a second attempt on the same family would be
  // found here.
  EXPECT_EQ(text.find("launch ", first + warning.size()), std::string::npos) << "one attempt only: " << text;
  // A launch runs taskkill once even though tasklist shows no ChatGPT, whereas close_chatgpt on
  // its own leaves taskkill alone in that state.
  EXPECT_EQ(fakes_.calls(L"taskkill"), (std::vector<std::string>{"/IM|ChatGPT.exe|/F|/T"}));

  // Every attempt failed: both cached answers are gone.
  const auto store_queries = fakes_.calls(L"powershell").size();
  EXPECT_EQ(platform->appx_install_location(), std::nullopt);
  EXPECT_EQ(fakes_.calls(L"powershell").size(), store_queries + 1);
}

TEST_F(ChatGptProcesses, ActivationErrorNamesTheIdAndTheSystemText) {
  const auto activated = activate_application("OpenAI.Codex_pub!App", "--remote-debugging-port=9222");
  ASSERT_FALSE(activated);
  EXPECT_TRUE(activated.error().message.starts_with("ActivateApplication(OpenAI.Codex_pub!App): "));

  // The message is built from a given result code, so its wording can be checked without an
  // activation that fails in just this way.
  const auto message = activate_application_error("Some.App_pub!App", E_ACCESSDENIED);
  EXPECT_TRUE(message.starts_with("ActivateApplication(Some.App_pub!App): ")) << message;
  EXPECT_EQ(message.find("0x"), std::string::npos) << "the system's own text, not a number: " << message;
}

TEST_F(ChatGptProcesses, CloseLeavesAChatGptThatIsNotRunningAlone) {
  fakes_.set_output(L"tasklist", kNoTasks);
  make_platform()->close_chatgpt();
  EXPECT_TRUE(fakes_.calls(L"taskkill").empty());
  // An empty log shows that the close did not announce itself either.
  EXPECT_EQ(log_.text(), "");
}

TEST_F(ChatGptProcesses, CloseGivesUpAfterFiveSecondsOnAChatGptThatStays) {
  // The fake keeps listing ChatGPT even after taskkill, so the wait can end only by its time
  // limit.
  fakes_.set_output(L"tasklist", kChatGptListed);
  auto platform = make_platform();
  const auto began = clock_->now();
  platform->close_chatgpt_for_port();

  EXPECT_TRUE(log_.contains("info closing ChatGPT"));
  EXPECT_EQ(fakes_.calls(L"taskkill"), (std::vector<std::string>{"/IM|ChatGPT.exe|/F|/T"}));
  // Time is read from the manual clock, which the platform itself moves while it waits. The upper
  // bound leaves room for one last polling step past five seconds.
  const auto waited = clock_->now() - began;
  EXPECT_GE(waited, 5s);
  EXPECT_LT(waited, 5s + 200ms);
}

TEST(LaunchTargets, PackageFoldersBecomeOneIdPerFamilyAndOtherPathsStayExecutables) {
  // These paths are only taken apart as text, so nothing needs to exist on disk.
  const std::filesystem::path apps = L"C:\\Program Files\\WindowsApps";
  const auto in_package = [&](const wchar_t* package) { return apps / package / L"app" / L"ChatGPT.exe"; };
  const std::filesystem::path loose = L"C:\\Tools\\ChatGPT\\app\\ChatGPT.exe";
  const auto targets = launch_targets({in_package(L"OpenAI.Codex_2.0.0.0_x64__pub"), loose,
                                       in_package(L"OpenAI.Codex_1.0.0.0_arm64__pub"), in_package(L"OpenAI.Codex_"),
                                       loose});
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].text(), "OpenAI.Codex_pub!App");
  EXPECT_EQ(targets[1].text(), "C:\\Tools\\ChatGPT\\app\\ChatGPT.exe");
  EXPECT_EQ(targets[2].text(), testing::narrow(in_package(L"OpenAI.Codex_").wstring()));
}

// ChatGPT as a plain executable at the Store query's location: the stub is
// started with the debugging port, seen through the live process list, and
// ended by the system's taskkill (handed the call without "/T", which Wine's
// taskkill does not know).
class StubChatGpt : public ChatGptProcesses {
 protected:
  void SetUp() override {
    exe_ = package_.path() / L"app" / L"ChatGPT.exe";
    std::filesystem::create_directories(exe_.parent_path());
    // A real program is copied here, unlike the text stub of install(), because these tests start
    // it.
    std::filesystem::copy_file(test::executable_folder() / L"qs_fake_chatgpt.exe", exe_);
    // Nothing is installed under ProgramFiles at this point, so the Store query is the only way to
    // find the stub.
    fakes_.set_output(L"powershell", testing::narrow(package_.path().wstring()));
    fakes_.forward_taskkill_to_the_system();
    tools_ = fakes_.tools();
  }

  TempFolder package_{L"ChatGPTStub"};
  std::filesystem::path exe_;
  WindowsTools tools_;
};

TEST_F(StubChatGpt, IsLaunchedWithTheDebuggingPortAndClosedWithTaskkill) {
  auto platform = make_platform(tools_);
  // The process list is the live one here. Stopping when a ChatGPT already runs keeps the forced
  // taskkill of the launch from reaching a process the test did not start.
  ASSERT_FALSE(platform->chatgpt_running());

  const auto launched = platform->launch_chatgpt(9222);
  ASSERT_TRUE(launched) << launched.error().message;
  EXPECT_TRUE(platform->chatgpt_running());
  // The stub leaves its arguments in a file beside itself, which proves both that it ran and that
  // the port was passed on.
  EXPECT_EQ(test::read_lines(exe_.parent_path() / L"ChatGPT.args"),
            (std::vector<std::string>{"--remote-debugging-port=9222"}));

  platform->close_chatgpt();
  EXPECT_TRUE(log_.contains("info closing ChatGPT"));
  EXPECT_FALSE(platform->chatgpt_running());
  // The first call comes from the launch, which clears the way before starting, and the second
  // from close_chatgpt.
  EXPECT_EQ(fakes_.calls(L"taskkill"), (std::vector<std::string>{"/IM|ChatGPT.exe|/F|/T", "/IM|ChatGPT.exe|/F|/T"}));
}

TEST_F(StubChatGpt, ThatIsNeverSeenRunningDidNotStayRunning) {
  // Started for real, but the process list never shows it.
  test::write_text(exe_.parent_path() / L"exit-at-once", "");
  fakes_.set_output(L"tasklist", kNoTasks);
  auto platform = make_platform(tools_);
  // This fills the caches through the Store query, so the count taken next is the base for the
  // check at the end.
  ASSERT_TRUE(platform->chatgpt_installed());
  const auto queries = fakes_.calls(L"powershell").size();

  const auto launched = platform->launch_chatgpt(9222);
  ASSERT_FALSE(launched);
  // The recorded arguments show that the start itself worked, so the error below is about not
  // staying up.
  EXPECT_EQ(test::read_lines(exe_.parent_path() / L"ChatGPT.args"),
            (std::vector<std::string>{"--remote-debugging-port=9222"}));
  const auto target = testing::narrow(exe_.wstring());
  EXPECT_EQ(launched.error().message, target + " did not stay running");
  EXPECT_TRUE(log_.contains("warning " + target + " started but exited immediately"));

  // Both caches were forgotten: the next answers ask the Store query again.
  EXPECT_TRUE(platform->chatgpt_installed());
  // Just one more query is expected: the question about being installed finds its answer in a
  // single Store call.
  EXPECT_EQ(fakes_.calls(L"powershell").size(), queries + 1);
}

// ChatGPT is told by the file its process runs: an installed copy or the
// Store query's location, the letter case aside. The same program copied
// anywhere else under the same name is not ChatGPT, nor is process id 0 (what
// a table shows for no owner).
TEST_F(StubChatGpt, IsToldByItsExecutableNotItsName) {
  const auto installed = install(L"OpenAI.Codex_1.0.0.0_x64__pub");
  // The text stub has to go first, because copy_file reports an error when its target already
  // exists.
  std::filesystem::remove(installed);
  std::filesystem::copy_file(exe_, installed);
  TempFolder elsewhere{L"qs-imitator"};
  const auto imitator = elsewhere.path() / L"ChatGPT.exe";
  // Contents and file name equal the real stub's, so only the location can tell the two apart.
  std::filesystem::copy_file(exe_, imitator);
  auto upper = exe_.wstring();
  // Windows paths ignore letter case, so the upper-case spelling names the same file and must be
  // recognised.
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  auto platform = make_platform(tools_);

  const struct {
    std::filesystem::path program;
    bool chatgpt;
  } cases[] = {{exe_, true}, {std::filesystem::path(upper), true}, {installed, true}, {imitator, false}};
  for (const auto& c : cases) {
    // The process must still be alive when its id is looked up, so it is killed and waited for
    // only after the check, before the next round starts.
    auto child = spawn({.program = c.program});
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(platform->is_chatgpt_process((*child)->pid()), c.chatgpt) << testing::narrow(c.program.wstring());
    (void)(*child)->kill();
    (void)(*child)->wait();
  }
  EXPECT_FALSE(platform->is_chatgpt_process(0));
}

// The installed copy is found through another spelling of its path (the
// ProgramFiles folder by its short 8.3 name, or on another drive letter: Wine
// maps the Unix root at Z:) while the process runs it by its long path: the
// same file, so ChatGPT. A copy of it elsewhere stays a stranger whichever
// way the folder is named. (Wine 8 makes no symbolic links or junctions.)
std::filesystem::path on_wines_unix_root_drive(const std::filesystem::path& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  // Only Wine's kernel32 exports this function. On Windows the lookup gives null and the caller
  // gets an empty path.
  const auto unix_name =
      reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_name) return {};
  char* name = unix_name(path.c_str());
  if (!name) return {};
  std::wstring drive_path = L"Z:";
  // A Unix name such as /tmp/x becomes Z:\tmp\x. Going through unsigned char keeps bytes above 127
  // from turning into wrong wide characters by sign extension.
  for (const char* c = name; *c; ++c) drive_path += *c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c));
  // Wine allocates the returned name on the process heap, so it must be released there and not
  // with free or delete.
  HeapFree(GetProcessHeap(), 0, name);
  return drive_path;
}

TEST_F(StubChatGpt, IsToldByItsFileHoweverThePathToItIsSpelled) {
  const auto installed = install(L"OpenAI.Codex_1.0.0.0_x64__pub");
  std::filesystem::remove(installed);
  std::filesystem::copy_file(exe_, installed);
  TempFolder elsewhere{L"qs-imitator"};
  const auto imitator = elsewhere.path() / L"ChatGPT.exe";
  std::filesystem::copy_file(exe_, imitator);

  wchar_t short_name[MAX_PATH];
  const DWORD length = GetShortPathNameW(program_files_.path().c_str(), short_name, MAX_PATH);
  ASSERT_GT(length, 0u);
  // On success the function returns the length without the terminator. A value of MAX_PATH or more
  // would mean that the buffer was too small and holds no usable name.
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  const std::filesystem::path short_folder(std::wstring(short_name, length));
  // Where the volume keeps no short names the call returns the same path, and the test would then
  // prove nothing.
  ASSERT_NE(short_folder, program_files_.path()) << "the folder has no other name";
  std::vector<std::filesystem::path> aliases{short_folder};
  if (test::running_under_wine()) {
    aliases.push_back(on_wines_unix_root_drive(program_files_.path()));
    ASSERT_TRUE(std::filesystem::is_directory(aliases.back())) << testing::narrow(aliases.back().wstring());
  }

  for (const auto& alias : aliases) {
    ScopedEnvironment program_files(L"ProgramFiles", alias.wstring());
    // Built anew for each spelling, so no location cached under the previous one can answer.
    auto platform = make_platform(tools_);
    // Four steps up strip ChatGPT.exe, app, the package folder and WindowsApps. What is left must
    // be the alias, which confirms that the candidate carries the other spelling while the process
    // below runs by the long path.
    ASSERT_EQ(find_chatgpt_candidates().at(0).path.parent_path().parent_path().parent_path().parent_path(), alias);
    for (const auto& [program, chatgpt] : {std::pair{installed, true}, std::pair{imitator, false}}) {
      auto child = spawn({.program = program});
      ASSERT_TRUE(child) << child.error().message;
      EXPECT_EQ(platform->is_chatgpt_process((*child)->pid()), chatgpt)
          << testing::narrow(program.wstring()) << " found through " << testing::narrow(alias.wstring());
      (void)(*child)->kill();
      (void)(*child)->wait();
    }
  }
}

}  // namespace
}  // namespace qs::platform
