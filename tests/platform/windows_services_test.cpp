// Start with Windows (the Run key), the Node.js lookup and the session-end
// window hook.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "platform/process.hpp"
#include "platform/windows/session_end.hpp"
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
using testing::Child;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Quillshade Desktop";

struct RegistryValue {
  DWORD type = 0;
  std::vector<std::uint8_t> data;
};

// The first call asks only for the size, the second fetches the data. RRF_NOEXPAND keeps the
// stored text and type as they are. A missing key and a missing value both give nullopt.
std::optional<RegistryValue> run_value() {
  RegistryValue value;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  value.data.resize(size);
  RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_ANY | RRF_NOEXPAND, &value.type, value.data.data(), &size);
  // The size asked for first may be larger than what was then read; cutting to the real length
  // keeps the byte comparison with reg_sz exact.
  value.data.resize(size);
  return value;
}

// REG_SZ data includes the closing zero: a text of 2 characters becomes (2 + 1) * 2 = 6 bytes.
std::vector<std::uint8_t> reg_sz(const std::wstring& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
  return {bytes, bytes + (text.size() + 1) * sizeof(wchar_t)};
}

class LaunchAtLogin : public ::testing::Test {
 protected:
  // The value is deleted before each test as well as after it, so one left by an interrupted run
  // cannot make a test pass or fail.
  void SetUp() override {
    testing::ScopedUserKey::ensure(kRunKey);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
  }
  void TearDown() override { RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue); }

  // The probe copied into a folder with blanks applies the setting as the program would.
  void apply_from_probe(bool enabled) {
    Child probe(probe_, enabled ? L"launch-at-login on" : L"launch-at-login off");
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(probe.wait(60s), 0u);
  }

  // Not a GoogleTest hook: a test that uses apply_from_probe calls this first, since probe_ is
  // empty until then.
  void SetUpProbe() {
    probe_ = folder_.path() / L"qs_platform_probe.exe";
    std::filesystem::copy_file(test::executable_folder() / L"qs_platform_probe.exe", probe_);
  }

  // The blanks in this name are what make the quotes around the program's path necessary.
  TempFolder folder_{L"Quill Shade Probe"};
  std::filesystem::path probe_;
  test::LogCapture log_{log::platform_windows()};
};

TEST_F(LaunchAtLogin, WritesTheQuotedPathWithBackgroundAsRegSz) {
  SetUpProbe();
  apply_from_probe(true);
  // Applying the setting twice must leave the same single value, not a changed or doubled one.
  apply_from_probe(true);
  const auto value = run_value();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(value->data, reg_sz(L"\"" + probe_.wstring() + L"\" --background"));
  // Guards the test itself: in a path without blanks, the quotes would prove little.
  EXPECT_NE(probe_.wstring().find(L' '), std::wstring::npos);
}

TEST_F(LaunchAtLogin, OnOffOffRemovesTheValueAndStaysQuiet) {
  WindowsPlatform platform;
  EXPECT_TRUE(platform.launch_at_login_supported());
  platform.apply_launch_at_login(true);
  ASSERT_TRUE(run_value());
  // Here the setting is applied inside the test process, so the value names the test's own
  // executable.
  EXPECT_EQ(run_value()->data, reg_sz(L"\"" + (test::executable_folder() / L"platform_windows_tests.exe").wstring() +
                                      L"\" --background"));

  platform.apply_launch_at_login(false);
  EXPECT_FALSE(run_value());
  // Switching off when the value is already gone is a normal case and must not log anything, as
  // the empty log below checks.
  platform.apply_launch_at_login(false);
  EXPECT_FALSE(run_value());
  EXPECT_EQ(log_.text(), "");
}

TEST_F(LaunchAtLogin, AMissingRunKeyIsWarnedAboutAndNotCreated) {
  // Deleting the Run key would take the start entries of other programs with it, so on real
  // Windows the test is skipped.
  if (!test::running_under_wine()) GTEST_SKIP() << "removes the Run key itself";
  RegDeleteTreeW(HKEY_CURRENT_USER, kRunKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kRunKey);
  WindowsPlatform platform;
  platform.apply_launch_at_login(true);
  platform.apply_launch_at_login(false);
  HKEY key = nullptr;
  // The key must still be missing: both switching on and switching off only warn, which gives the
  // two equal lines below.
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(log_.text(), "warning could not open the Run key for start with Windows\n"
                         "warning could not open the Run key for start with Windows\n");
  // Puts the key back for whatever runs later in the same prefix.
  testing::ScopedUserKey::ensure(kRunKey);
}

TEST(Accessibility, NothingToAskForOnWindows) {
  WindowsPlatform platform;
  platform.request_accessibility();
  EXPECT_FALSE(platform.needs_accessibility());
}

class NodeLookup : public ::testing::Test {
 protected:
  std::filesystem::path put(const std::wstring& folder, const std::wstring& file) {
    const auto path = root_.path() / folder / file;
    test::write_text(path, "node");
    return path;
  }
  std::wstring folder(const std::wstring& name) const { return (root_.path() / name).wstring(); }

  TempFolder root_{L"qs-node-lookup"};
  // Points the install folder into the temporary one, so a Node.js installed on the machine cannot
  // be found. It is declared after root_ because it is built from that path.
  ScopedEnvironment program_files_{L"ProgramFiles", (root_.path() / L"Program Files").wstring()};
};

TEST_F(NodeLookup, OnlyNodeExeCountsInAPathFolder) {
  put(L"script-only", L"node");
  put(L"both", L"node");
  const auto both_exe = put(L"both", L"node.exe");
  const auto later_exe = put(L"later", L"node.exe");
  std::filesystem::create_directories(root_.path() / L"folder-named-node.exe" / L"node.exe");

  // Each case pairs a PATH with the file expected from it. In the first, script-only holds just a
  // file named node, which does not count, so the search goes on to later and finds node.exe
  // there. A folder named node.exe and an empty entry are passed over in the same way.
  const struct {
    std::wstring path;
    std::optional<std::filesystem::path> found;
  } cases[] = {
      {folder(L"script-only") + L";" + folder(L"later"), later_exe},
      {folder(L"both") + L";" + folder(L"later"), both_exe},
      {folder(L"folder-named-node.exe") + L";" + folder(L"later"), later_exe},
      {L";" + folder(L"later"), later_exe},
      {folder(L"script-only"), std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnvironment path(L"PATH", c.path);
    EXPECT_EQ(find_in_path("node"), c.found) << testing::narrow(c.path);
  }
  // A PATH that does not exist at all, unlike an empty one, must also end in no result.
  ScopedEnvironment unset(L"PATH", std::nullopt);
  EXPECT_EQ(find_in_path("node"), std::nullopt);
}

TEST_F(NodeLookup, AQuotedPathEntryMayHoldASemicolon) {
  const auto node = put(L"odd;folder", L"node.exe");
  // Splitting at every semicolon would cut the quoted entry into two folders that do not exist.
  // The semicolon inside the quotes belongs to the name; the one after them separates.
  ScopedEnvironment path(L"PATH", L"\"" + folder(L"odd;folder") + L"\";" + folder(L"elsewhere"));
  EXPECT_EQ(find_in_path("node"), node);
}

TEST_F(NodeLookup, PathComesBeforeTheNodeJsInstallFolder) {
  // This lands where the fixture's ProgramFiles variable points, so it counts as the installed
  // Node.js.
  const auto installed = put(L"Program Files\\nodejs", L"node.exe");
  WindowsPlatform platform;
  {
    const auto on_path = put(L"on-path", L"node.exe");
    ScopedEnvironment path(L"PATH", folder(L"on-path"));
    EXPECT_EQ(platform.node_executable(), on_path);
  }
  // The folder named here is never created, so PATH yields nothing and the install folder is next.
  // Once that file is removed too, there is no answer left.
  ScopedEnvironment path(L"PATH", folder(L"empty"));
  EXPECT_EQ(platform.node_executable(), installed);
  std::filesystem::remove(installed);
  EXPECT_EQ(platform.node_executable(), std::nullopt);
}

TEST_F(NodeLookup, WithoutProgramFilesTheStandardFolderIsTried) {
  if (!test::running_under_wine()) GTEST_SKIP() << "writes into C:\\Program Files";
  const std::filesystem::path standard = L"C:\\Program Files\\nodejs\\node.exe";
  // The test deletes the whole nodejs folder at its end, so it must not start with one that was
  // already there.
  ASSERT_FALSE(std::filesystem::exists(standard));
  test::write_text(standard, "node");
  ScopedEnvironment unset(L"ProgramFiles", std::nullopt);
  ScopedEnvironment path(L"PATH", folder(L"empty"));
  EXPECT_EQ(WindowsPlatform().node_executable(), standard);
  std::filesystem::remove_all(standard.parent_path());
}

// A real window with the hook installed, sent the messages Windows sends.
class SessionEndHook : public ::testing::Test {
 protected:
  // The class stays registered for the life of the process, so for the second test RegisterClassW
  // fails; the window is created by class name and works all the same.
  void SetUp() override {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"QuillshadeSessionEndTest";
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"main", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    // The flag is shared by the whole process, so it is reset here and again in TearDown to keep
    // the tests independent of each other.
    SESSION_ENDING = false;
  }
  void TearDown() override {
    DestroyWindow(window_);
    SESSION_ENDING = false;
  }

  HWND window_ = nullptr;
};

TEST_F(SessionEndHook, QueryEndSessionSetsTheFlagAndACancelClearsIt) {
  ASSERT_TRUE(install_session_end_hook(window_));
  EXPECT_EQ(SendMessageW(window_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_TRUE(SESSION_ENDING);
  // FALSE in wParam says that the session goes on after all, for instance because another program
  // refused. The confirmed end is tried in the probe process further down, because it ends the
  // process.
  SendMessageW(window_, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  EXPECT_FALSE(SESSION_ENDING);

  // Other messages reach the window's own procedure.
  SendMessageW(window_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"renamed"));
  wchar_t title[32] = {};
  GetWindowTextW(window_, title, 32);
  EXPECT_STREQ(title, L"renamed");
  EXPECT_FALSE(SESSION_ENDING);
}

TEST_F(SessionEndHook, InstallsUnderItsOwnSubclassId) {
  ASSERT_TRUE(install_session_end_hook(window_));
  // Removal succeeds only for the procedure and id it was installed with.
  EXPECT_FALSE(RemoveWindowSubclass(window_, session_end_subclass_proc, 44047));
  EXPECT_TRUE(RemoveWindowSubclass(window_, session_end_subclass_proc, 44048));
  // With the hook removed the message goes straight to the default procedure, so the flag must
  // stay false.
  SendMessageW(window_, WM_QUERYENDSESSION, 0, 0);
  EXPECT_FALSE(SESSION_ENDING);
  EXPECT_FALSE(install_session_end_hook(nullptr));
}

TEST(SessionEnd, AConfirmedEndExitsWithZero) {
  // The last argument captures the output, which is read after the wait.
  Child probe(test::executable_folder() / L"qs_platform_probe.exe", L"session-end", true);
  ASSERT_TRUE(probe.started());
  EXPECT_EQ(probe.wait(60s), 0u);
  auto output = probe.output();
  // Standard output in text mode ends lines with \r\n on Windows; dropping the \r lets the text be
  // compared with a plain \n.
  std::erase(output, '\r');
  EXPECT_EQ(output, "query-end-session 1 ending 1\n");
}

TEST(SessionEnd, KillChatGptAndExitEndsChatGptsTreeAndTheProgram) {
  TempFolder stub_folder(L"qs-session-end");
  const auto stub = stub_folder.path() / L"ChatGPT.exe";
  // taskkill picks its targets by image name, so the stub has to run under the name ChatGPT.exe.
  std::filesystem::copy_file(test::executable_folder() / L"qs_fake_chatgpt.exe", stub);
  Child chatgpt(stub, L"");
  ASSERT_TRUE(chatgpt.started());
  testing::FakeTools fakes;
  // The fake records the call and passes it on to the real taskkill, so the test can check both
  // the arguments and that the stub really ends.
  fakes.forward_taskkill_to_the_system();

  Child probe(test::executable_folder() / L"qs_platform_probe.exe",
              L"kill-chatgpt-and-exit \"" + fakes.tools().taskkill.wstring() + L"\"");
  ASSERT_TRUE(probe.started());
  EXPECT_EQ(probe.wait(60s), 0u);
  EXPECT_TRUE(chatgpt.wait(30s).has_value()) << "ChatGPT.exe still runs";
  // The log has one line for each call, with the arguments joined by a vertical bar.
  EXPECT_EQ(fakes.calls(L"taskkill"), (std::vector<std::string>{"/F|/T|/IM|ChatGPT.exe"}));

  // A taskkill that cannot be started changes nothing.
  Child without_taskkill(test::executable_folder() / L"qs_platform_probe.exe",
                         L"kill-chatgpt-and-exit \"" + (stub_folder.path() / L"missing.exe").wstring() + L"\"");
  EXPECT_EQ(without_taskkill.wait(60s), 0u);
}

// The program ends at once: no library's clean-up runs (ExitProcess would
// run them all after the other threads were stopped mid-work), yet the log
// is written out first, here the warning about a taskkill that never ended.
TEST(SessionEnd, EndsAtOnceWithTheLogWrittenAndNoTaskkillLeft) {
  testing::FakeTools fakes;
  fakes.make_stuck(L"taskkill");
  // Started through spawn rather than Child because the log level is set in the environment and
  // both streams are captured. The last argument is the taskkill limit in milliseconds, which the
  // warning below reports as 2 s.
  auto probe = spawn({
      .program = test::executable_folder() / L"qs_platform_probe.exe",
      .args = {"kill-chatgpt-and-exit", testing::narrow(fakes.tools().taskkill.wstring()), "2000"},
      .env = {{"QUILLSHADE_LOG", "warn"}},
      .stdout_mode = OutputMode::Capture,
      .stderr_mode = OutputMode::Capture,
  });
  ASSERT_TRUE(probe) << probe.error().message;
  const auto began = std::chrono::steady_clock::now();
  std::optional<int> code;
  // Polling with a deadline turns a program that never ends into a failed test instead of one that
  // hangs.
  while (!code && std::chrono::steady_clock::now() - began < 60s) {
    auto state = (*probe)->try_wait();
    ASSERT_TRUE(state);
    code = *state;
    if (!code) Sleep(20);
  }
  ASSERT_EQ(code, 0) << "the program did not end";
  // The 2 s are the limit itself; the other 5 s leave room for starting the processes and for the
  // polling.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s + 5s);
  EXPECT_EQ((*probe)->take_stdout(), "");
  EXPECT_NE((*probe)->take_stderr().find("taskkill.exe did not finish within 2 s and was ended"), std::string::npos);
  EXPECT_EQ(fakes.calls(L"taskkill"), (std::vector<std::string>{"/F|/T|/IM|ChatGPT.exe"}));
  const auto stuck = fakes.stuck_processes(L"taskkill");
  // One stuck start records two process ids: the tool's own and that of the child it started.
  EXPECT_EQ(stuck.size(), 2u);
  for (const auto pid : stuck) EXPECT_TRUE(testing::process_ended(pid, 2s)) << pid;
}

// Windows shows its "apps are preventing shutdown" screen after 5 s: with a
// taskkill that never ends, the whole handling, from its start to the
// program's end, still takes less than 2 s, and leaves no taskkill behind.
TEST(SessionEnd, AStuckTaskkillStillEndsTheProgramWithinTwoSeconds) {
  testing::FakeTools fakes;
  fakes.make_stuck(L"taskkill");
  auto probe = spawn({
      .program = test::executable_folder() / L"qs_platform_probe.exe",
      .args = {"kill-chatgpt-and-exit", testing::narrow(fakes.tools().taskkill.wstring())},
      .env = {{"QUILLSHADE_LOG", "warn"}},
      .stdout_mode = OutputMode::Capture,
      .stderr_mode = OutputMode::Capture,
  });
  ASSERT_TRUE(probe) << probe.error().message;
  const auto code = (*probe)->wait();
  // Read straight after the wait, so that fetching the captured output does not count as handling
  // time.
  const ULONGLONG ended_at = GetTickCount64();
  ASSERT_EQ(code, 0);
  const auto errors = (*probe)->take_stderr();
  const std::string began_text = "session end began at ";
  const auto at = errors.find(began_text);
  ASSERT_NE(at, std::string::npos) << errors;
  // stoull stops at the first character that is not a digit, so the rest of the log may follow.
  // The number can be compared with ended_at because GetTickCount64 counts from the system's start
  // and is the same in every process.
  const ULONGLONG began = std::stoull(errors.substr(at + began_text.size()));
  // No limit was passed this time, so the program's own 1500 ms applies, which leaves less than
  // 500 ms for everything else.
  EXPECT_LT(ended_at - began, 2000u) << "milliseconds from the start of the handling to the program's end";
  EXPECT_NE(errors.find("taskkill.exe did not finish within 1500 ms and was ended"), std::string::npos) << errors;
  EXPECT_EQ(fakes.calls(L"taskkill"), (std::vector<std::string>{"/F|/T|/IM|ChatGPT.exe"}));
  const auto stuck = fakes.stuck_processes(L"taskkill");
  EXPECT_EQ(stuck.size(), 2u);
  for (const auto pid : stuck) EXPECT_TRUE(testing::process_ended(pid, 2s)) << pid;
}

}  // namespace
}  // namespace qs::platform
