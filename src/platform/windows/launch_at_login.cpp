// Start with Windows: the program's value under the per-user Run key.
#include <string>

#include "core/log.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_platform.hpp"

namespace qs::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValueName[] = L"Quillshade Desktop";

// GetModuleFileNameW cuts a path that does not fit and returns the buffer's size, so only a length
// below that size proves the path is whole. The buffer starts at MAX_PATH, 260 characters, and a
// path of 300 fails the first round and fits in the second at 520.
std::optional<std::wstring> own_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

void WindowsPlatform::apply_launch_at_login(bool enabled) {
  auto& logger = log::platform_windows();
  // KEY_SET_VALUE covers both writing and deleting the value. The key closes itself on every
  // return below.
  const auto key = win32::open_user_key(kRunKey, KEY_READ | KEY_SET_VALUE);
  if (!key) {
    logger.warn("could not open the Run key for start with Windows");
    return;
  }
  if (enabled) {
    const auto path = own_executable_path();
    if (!path) {
      logger.warn("could not resolve Quillshade's path for start with Windows");
      return;
    }
    // Quoted, so a path with blanks stays one argument and --background another.
    const std::wstring command = L"\"" + *path + L"\" --background";
    // The registry counts a REG_SZ value in bytes with its terminating null: a command of 40
    // characters is stored as 82 bytes.
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(key->get(), kRunValueName, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(command.c_str()), bytes);
    if (status != ERROR_SUCCESS)
      logger.warn("could not register start with Windows: {}", win32::system_error_text(static_cast<DWORD>(status)));
    return;
  }
  // A value that is already gone is the wanted state, so switching off twice logs nothing.
  const LSTATUS status = RegDeleteValueW(key->get(), kRunValueName);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    logger.warn("could not remove start with Windows: {}", win32::system_error_text(static_cast<DWORD>(status)));
}

}  // namespace qs::platform
