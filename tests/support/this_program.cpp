/*
 * Finds the running executable through the system, not the command line; folder and name are
 * derived from that path.
 */
#include "support/this_program.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qs::test {

std::filesystem::path executable_path() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result that fills the buffer was cut short, so the buffer doubles and the call is
    // repeated.
    if (length < buffer.size()) return std::filesystem::path(buffer.substr(0, length));
    buffer.resize(buffer.size() * 2);
  }
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

std::filesystem::path executable_folder() { return executable_path().parent_path(); }

std::string executable_name() { return executable_path().filename().string(); }

bool running_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Only Wine's ntdll exports this function.
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace qs::test
