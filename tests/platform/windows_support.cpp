#include "windows_support.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qs::testing {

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

std::filesystem::path build_folder() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream text(read_text(path));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TempFolder::TempFolder(const std::wstring& name) {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  path_ = std::filesystem::path(temp) /
          (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
  wchar_t buffer[32767];
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32767);
  if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring(buffer, length);
  SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

ScopedEnvironment::~ScopedEnvironment() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

ScopedUserKey::ScopedUserKey(const std::wstring& subkey) : subkey_(subkey) { ensure(subkey); }

void ScopedUserKey::ensure(const std::wstring& subkey) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (key) RegCloseKey(key);
}

ScopedUserKey::~ScopedUserKey() { RegDeleteTreeW(HKEY_CURRENT_USER, subkey_.c_str()); RegDeleteKeyW(HKEY_CURRENT_USER, subkey_.c_str()); }

FakeTools::FakeTools() : folder_(L"qs-fake-tools") {
  for (const auto* name : {L"tasklist.exe", L"taskkill.exe", L"powershell.exe"})
    std::filesystem::copy_file(build_folder() / L"qs_fake_tool.exe", folder() / name);
}

platform::WindowsTools FakeTools::tools() const {
  return {folder() / L"tasklist.exe", folder() / L"taskkill.exe", folder() / L"powershell.exe"};
}

void FakeTools::set_output(const std::wstring& tool, const std::string& text) { write_text(folder() / (tool + L".out"), text); }

void FakeTools::set_exit_code(const std::wstring& tool, int code) {
  write_text(folder() / (tool + L".exit"), std::to_string(code));
}

void FakeTools::clear_output(const std::wstring& tool) {
  std::error_code ignored;
  std::filesystem::remove(folder() / (tool + L".out"), ignored);
}

void FakeTools::forward_taskkill_to_the_system() {
  write_text(folder() / L"taskkill.forward", narrow(platform::WindowsTools::in_system_folder().taskkill.wstring()));
}

std::vector<std::string> FakeTools::calls(const std::wstring& tool) const { return read_lines(folder() / (tool + L".log")); }

Child::Child(const std::filesystem::path& program, const std::wstring& arguments, bool capture_output) {
  std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE output_write = nullptr;
  if (capture_output) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    CreatePipe(&output_read_, &output_write, &inheritable, 0);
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
  if (output_write) CloseHandle(output_write);
}

Child::~Child() {
  if (process_) {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    CloseHandle(process_);
  }
  if (output_read_) CloseHandle(output_read_);
}

std::optional<DWORD> Child::wait(std::chrono::milliseconds timeout) {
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

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::unique_ptr<ScopedUserKey> register_package(const std::wstring& name) {
  // The Packages key itself stays: on a real machine it holds every Store app.
  ScopedUserKey::ensure(kPackagesKey);
  return std::make_unique<ScopedUserKey>(kPackagesKey + L"\\" + name);
}

}  // namespace qs::testing
