/*
 * Works out folders from the process's /proc link and its environment, returning nullopt when
 * neither gives a usable answer; the data folder is not created or checked here.
 */
#include "framework/gtk/paths.hpp"

#include <cstdlib>

namespace qs::fw::gtk {

std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return std::nullopt;
  return executable.parent_path();
}

std::optional<std::filesystem::path> user_data_folder_for(std::string_view identifier) {
  // Relative values are invalid by the base-directory rules and are ignored.
  std::filesystem::path base;
  // An empty value fails the slash test too. With XDG_DATA_HOME=data and HOME=/home/u, the base
  // becomes /home/u/.local/share.
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home == '/') {
    base = data_home;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / std::string(identifier);
}

}  // namespace qs::fw::gtk
