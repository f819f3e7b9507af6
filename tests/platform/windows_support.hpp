#pragma once
// What the Windows platform tests add to the shared helpers: registry
// changes undone after each test, the fake tools copied under their real
// names, and child processes of our own.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/windows_platform.hpp"
#include "support/files.hpp"

namespace qs::testing {

// A key under HKEY_CURRENT_USER created for the test, deleted with its subkeys after it.
class ScopedUserKey {
 public:
  explicit ScopedUserKey(const std::wstring& subkey);
  ~ScopedUserKey();
  // Creates the key if it is missing, and leaves it.
  static void ensure(const std::wstring& subkey);
  ScopedUserKey(const ScopedUserKey&) = delete;
  ScopedUserKey& operator=(const ScopedUserKey&) = delete;

 private:
  std::wstring subkey_;
};

inline const std::wstring kPackagesKey =
    L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";

// tasklist.exe, taskkill.exe and powershell.exe as fake tools in one folder.
class FakeTools {
 public:
  FakeTools();
  const std::filesystem::path& folder() const { return folder_.path(); }
  platform::WindowsTools tools() const;
  // What the tool prints and its exit code from now on.
  void set_output(const std::wstring& tool, const std::string& text);
  void set_exit_code(const std::wstring& tool, int code);
  // Forget the recorded output: a fake tasklist then lists the real processes.
  void clear_output(const std::wstring& tool);
  // The fake taskkill records its call and hands it to the system's taskkill.
  void forward_taskkill_to_the_system();
  // Each start of the tool, its arguments joined with "|".
  std::vector<std::string> calls(const std::wstring& tool) const;
  // From now on the tool starts a child and neither of them ever ends.
  void make_stuck(const std::wstring& tool);
  // The process ids of every stuck start of the tool and of its children.
  std::vector<DWORD> stuck_processes(const std::wstring& tool) const;

 private:
  test::TempFolder folder_;
};

// A child process of the test with its exit code; killed if still running at the end.
class Child {
 public:
  Child(const std::filesystem::path& program, const std::wstring& arguments, bool capture_output = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return process_ != nullptr; }
  // nullopt when it still runs after the time-out.
  std::optional<DWORD> wait(std::chrono::milliseconds timeout);
  std::string output();  // captured standard output, after wait()

 private:
  HANDLE process_ = nullptr;
  HANDLE output_read_ = nullptr;
};

// Whether the process has ended (or never existed), waiting up to the time given.
bool process_ended(DWORD pid, std::chrono::milliseconds wait);

std::wstring wide(const std::string& text);
std::string narrow(const std::wstring& text);

}  // namespace qs::testing

namespace qs::testing {

// A package subkey under the per-user package registry, deleted after the test.
std::unique_ptr<ScopedUserKey> register_package(const std::wstring& name);

}  // namespace qs::testing
