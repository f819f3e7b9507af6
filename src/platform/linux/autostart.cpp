// Start at login on Linux: an XDG autostart entry that starts the program
// in the background.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.hpp"
#include "platform/linux/durable_file.hpp"
#include "platform/linux/linux_platform.hpp"

namespace qs::platform {
namespace {

constexpr std::string_view kEntryFileName = "quillshade-desktop.desktop";

std::optional<std::filesystem::path> own_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

// One argument of an Exec line: quoted with `"`, `` ` ``, `$` and `\`
// escaped, then `\` doubled again and `%` doubled for the desktop-entry string.
std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::filesystem::path default_autostart_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".config" / "autostart";
}

std::filesystem::path LinuxPlatform::autostart_entry() const { return autostart_folder_ / kEntryFileName; }

void LinuxPlatform::apply_launch_at_login(bool enabled) {
  auto& logger = log::platform_linux();
  const auto entry = autostart_entry();
  if (!enabled) {
    std::error_code error;
    std::filesystem::remove(entry, error);
    if (error) logger.warn("could not remove start at login: {}", error.message());
    return;
  }
  const auto executable = own_executable_path();
  if (!executable) {
    logger.warn("could not resolve Quillshade's path for start at login");
    return;
  }
  const std::string text = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Quillshade Desktop\n"
                           "Exec=" + exec_argument(executable->string()) + " --background\n"
                           "X-GNOME-Autostart-enabled=true\n";
  std::error_code error;
  std::filesystem::create_directories(autostart_folder_, error);
  if (error) {
    logger.warn("could not register start at login: {}", error.message());
    return;
  }
  if (auto written = replace_file_durably(entry, kEntryFileName, text, 0644); !written)
    logger.warn("could not register start at login: {}", written.error().message);
}

}  // namespace qs::platform
