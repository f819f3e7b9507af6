/*
 * Wraps Win32 calls so that callers get owned strings, paths and handles instead of buffers and
 * raw codes. Conversions to UTF-8 and error texts are passed on to windows_text, while the other
 * helpers size their own buffers. Failure shows as nullopt, an empty string, false or a fixed
 * default folder, depending on the helper.
 */
#include "platform/windows/win32.hpp"

#include "core/windows_text.hpp"

namespace qs::platform::win32 {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures and the second fills. As the length is passed explicitly, no
  // terminating null is counted or written.
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::optional<std::string> to_utf8(std::wstring_view wide) { return windows_text::utf8_strict(wide); }

std::string to_utf8_lossy(std::wstring_view wide) { return windows_text::utf8_lossy(wide); }

std::string to_utf8_lossy(const std::filesystem::path& path) { return to_utf8_lossy(std::wstring_view(path.native())); }

std::string utf8_lossy(std::string_view bytes) {
  // A round trip through UTF-16 replaces every invalid sequence with U+FFFD.
  return to_utf8_lossy(std::wstring_view(to_wide(bytes)));
}

std::string system_error_text(DWORD code) { return windows_text::system_error_text(code); }

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  while (true) {
    // Zero is returned both for an unset variable and for an empty one, and only the last error
    // tells them apart; a stale code left from an earlier call must not decide it.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    // When the buffer is too small, length is the size needed, terminating null included; on
    // success it leaves the null out. A value of 300 characters first gives 301, then 300, which
    // is below the new size and ends the loop. Looping also covers a value that grows between two
    // calls.
    value.resize(length);
  }
}

std::optional<std::string> environment_text(const wchar_t* name) {
  const auto value = environment_variable(name);
  if (!value) return std::nullopt;
  return to_utf8(*value);
}

std::filesystem::path system_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  // A length of MAX_PATH or more is the size needed, and the buffer then holds no usable path.
  if (length == 0 || length >= MAX_PATH) return L"C:\\Windows\\System32";
  return std::filesystem::path(std::wstring(buffer, length));
}

std::filesystem::path program_files_folder() {
  if (auto text = environment_text(L"ProgramFiles")) return std::filesystem::path(to_wide(*text));
  return L"C:\\Program Files";
}

bool is_existing_file(const std::filesystem::path& path) {
  // Opening with no access rights follows links and works on protected folders.
  UniqueHandle handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) return false;
  // FILE_FLAG_BACKUP_SEMANTICS lets folders open as well, so they are ruled out here.
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The status is stored on success too, so a caller passing error can read it in either case.
std::optional<RegistryKey> open_user_key(const wchar_t* subkey, REGSAM access, LSTATUS* error) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, access, &key);
  if (error) *error = status;
  if (status != ERROR_SUCCESS) return std::nullopt;
  return RegistryKey(key);
}

}  // namespace qs::platform::win32
