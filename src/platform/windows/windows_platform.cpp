/*
 * Builds the platform object from its options and answers the calls that need little or no work on
 * Windows. Closing for the port and the interactive key request simply forward to their ordinary
 * counterparts.
 */
#include "platform/windows/windows_platform.hpp"

#include "platform/windows/win32.hpp"

namespace qs::platform {

WindowsTools WindowsTools::in_system_folder() {
  const auto system = win32::system_folder();
  return {
      .tasklist = system / L"tasklist.exe",
      .taskkill = system / L"taskkill.exe",
      .powershell = system / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe",
  };
}

WindowsPlatform::WindowsPlatform(WindowsPlatformOptions options)
    : clock_(std::move(options.clock)), tools_(std::move(options.tools)), random_(std::move(options.random)) {}

void WindowsPlatform::close_chatgpt_for_port() { close_chatgpt(); }

// Nothing differs from storage_key, because its DPAPI calls forbid any prompt.
Result<StorageKey> WindowsPlatform::storage_key_interactive(const std::filesystem::path& data_folder) {
  return storage_key(data_folder);
}

// Windows grants what the program needs without asking the user.
void WindowsPlatform::request_accessibility() {}

bool WindowsPlatform::needs_accessibility() { return false; }

bool WindowsPlatform::launch_at_login_supported() { return true; }

// Default options supply the system clock, the tools' full paths and the system's random source.
std::shared_ptr<Platform> create_platform(const std::filesystem::path& /*engine_folder*/) {
  return std::make_shared<WindowsPlatform>();
}

}  // namespace qs::platform
