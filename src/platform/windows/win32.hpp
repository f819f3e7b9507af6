#pragma once
// Thin, owning helpers over the Win32 calls the Windows platform makes:
// UTF-8/UTF-16 text, system error texts, the environment and registry keys.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qs::platform::win32 {

std::wstring to_wide(std::string_view utf8);
// nullopt when the text is not valid UTF-16 (a lone surrogate).
std::optional<std::string> to_utf8(std::wstring_view wide);
// Invalid sequences become U+FFFD.
std::string to_utf8_lossy(std::wstring_view wide);
std::string to_utf8_lossy(const std::filesystem::path& path);
// Bytes from a program's output as UTF-8 text, invalid sequences replaced.
std::string utf8_lossy(std::string_view bytes);

// The system's message text for an error code (a Win32 error or an HRESULT).
std::string system_error_text(DWORD code);
inline std::string last_error_text() { return system_error_text(GetLastError()); }

// nullopt when the variable is not set.
std::optional<std::wstring> environment_variable(const wchar_t* name);
// The variable as text; nullopt also when it is not valid text.
std::optional<std::string> environment_text(const wchar_t* name);

// C:\Windows\System32 or wherever the system keeps it.
std::filesystem::path system_folder();
// The ProgramFiles folder from the environment, else "C:\Program Files".
std::filesystem::path program_files_folder();

// An existing file (a link to a file counts), not a folder.
bool is_existing_file(const std::filesystem::path& path);

struct RegistryKeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using RegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

// An existing key under HKEY_CURRENT_USER, or the system's error code.
std::optional<RegistryKey> open_user_key(const wchar_t* subkey, REGSAM access, LSTATUS* error = nullptr);

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace qs::platform::win32
