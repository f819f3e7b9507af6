// Finding Node.js: the PATH, then the Node.js install folder.
#include <string>

#include "platform/search_path.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_platform.hpp"

namespace qs::platform {

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  const auto search_path = win32::environment_variable(L"PATH");
  if (!search_path) return std::nullopt;
  const auto file_name = win32::to_wide(name) + L".exe";
  for (const auto& folder : split_windows_search_path(std::wstring_view(*search_path))) {
    // An empty entry would make the lookup relative to the working folder.
    if (folder.empty()) continue;
    auto candidate = std::filesystem::path(folder) / file_name;
    if (win32::is_existing_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> WindowsPlatform::node_executable() {
  if (auto found = find_in_path("node")) return found;
  auto installed = win32::program_files_folder() / L"nodejs" / L"node.exe";
  if (win32::is_existing_file(installed)) return installed;
  return std::nullopt;
}

}  // namespace qs::platform
