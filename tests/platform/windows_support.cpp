/*
 * Helpers that let the Windows tests work on real registry keys and real processes without the
 * system's own tools. The fake tools are steered through files: a test writes a tool's output,
 * exit code or hang marker next to the copied executable before the code under test starts it, and
 * reads the recorded calls and process ids back afterwards. Child runs a program directly, and its
 * output is read once the program has been waited for. Registry keys and children are cleaned up
 * by destructors, so an object has to live as long as the test needs what it stands for.
 */
#include "windows_support.hpp"

#include "support/this_program.hpp"

namespace qs::testing {

// The first conversion only measures, the second fills. The length is passed explicitly, so no
// closing zero is counted. Empty text returns early because the function fails on a length of 0.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

ScopedUserKey::ScopedUserKey(const std::wstring& subkey) : subkey_(subkey) { ensure(subkey); }

// Opens the key if it exists and creates it with its parents if not; values already in it stay.
void ScopedUserKey::ensure(const std::wstring& subkey) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (key) RegCloseKey(key);
}

// Removes the key with everything below it, even if it existed before this object. For a shared
// key call ensure instead, which deletes nothing.
ScopedUserKey::~ScopedUserKey() { RegDeleteTreeW(HKEY_CURRENT_USER, subkey_.c_str()); RegDeleteKeyW(HKEY_CURRENT_USER, subkey_.c_str()); }

// One and the same program is copied under three names, so each copy can be given its own files.
FakeTools::FakeTools() : folder_(L"qs-fake-tools") {
  for (const auto* name : {L"tasklist.exe", L"taskkill.exe", L"powershell.exe"})
    std::filesystem::copy_file(test::executable_folder() / L"qs_fake_tool.exe", folder() / name);
}

platform::WindowsTools FakeTools::tools() const {
  // Only the paths are given; a test that needs other time limits sets them on the returned value.
  return {folder() / L"tasklist.exe", folder() / L"taskkill.exe", folder() / L"powershell.exe"};
}

void FakeTools::set_output(const std::wstring& tool, const std::string& text) {
  test::write_text(folder() / (tool + L".out"), text);
}

void FakeTools::set_exit_code(const std::wstring& tool, int code) {
  test::write_text(folder() / (tool + L".exit"), std::to_string(code));
}

void FakeTools::clear_output(const std::wstring& tool) {
  // With an error code the removal does not throw, and a file that was never written is no error.
  std::error_code ignored;
  std::filesystem::remove(folder() / (tool + L".out"), ignored);
}

void FakeTools::forward_taskkill_to_the_system() {
  test::write_text(folder() / L"taskkill.forward", narrow(platform::WindowsTools::in_system_folder().taskkill.wstring()));
}

std::vector<std::string> FakeTools::calls(const std::wstring& tool) const {
  return test::read_lines(folder() / (tool + L".log"));
}

void FakeTools::make_stuck(const std::wstring& tool) { test::write_text(folder() / (tool + L".hang"), ""); }

std::vector<DWORD> FakeTools::stuck_processes(const std::wstring& tool) const {
  std::vector<DWORD> pids;
  for (const auto& line : test::read_lines(folder() / (tool + L".pids")))
    if (!line.empty()) pids.push_back(static_cast<DWORD>(std::stoul(line)));
  return pids;
}

bool process_ended(DWORD pid, std::chrono::milliseconds wait) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // Once a process has ended and its last handle is closed, its id can no longer be opened, which
  // counts as ended.
  if (!process) return true;
  const bool ended = WaitForSingleObject(process, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

Child::Child(const std::filesystem::path& program, const std::wstring& arguments, bool capture_output) {
  // The program is quoted here, but the arguments are passed on as they are, so a caller quotes
  // those with blanks. CreateProcessW may write into the command line, hence the buffer of its
  // own.
  std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE output_write = nullptr;
  if (capture_output) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    CreatePipe(&output_read_, &output_write, &inheritable, 0);
    // Both ends of the pipe are created inheritable, but the child needs only the one for writing.
    SetHandleInformation(output_read_, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION info{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, capture_output, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &info)) {
    process_ = info.hProcess;
    CloseHandle(info.hThread);
  }
  // While this process keeps its own copy of the writing end, the pipe never reports its end and
  // output() would wait forever.
  if (output_write) CloseHandle(output_write);
}

Child::~Child() {
  if (process_) {
    // A child that still runs is ended, so a failed test leaves no process behind.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    CloseHandle(process_);
  }
  if (output_read_) CloseHandle(output_read_);
}

std::optional<DWORD> Child::wait(std::chrono::milliseconds timeout) {
  // A program that never started and one that is still running after the timeout both give
  // nullopt.
  if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

std::string Child::output() {
  std::string text;
  if (!output_read_) return text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(output_read_, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

}  // namespace qs::testing

namespace qs::testing {

std::unique_ptr<ScopedUserKey> register_package(const std::wstring& name) {
  // The Packages key itself stays: on a real machine it holds every Store app.
  ScopedUserKey::ensure(kPackagesKey);
  // The package stays registered for as long as the caller keeps the returned object.
  return std::make_unique<ScopedUserKey>(kPackagesKey + L"\\" + name);
}

}  // namespace qs::testing
