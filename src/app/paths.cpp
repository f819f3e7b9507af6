#include "app/paths.hpp"

#include <cctype>
#include <system_error>

namespace qs::app {

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::filesystem::path resolve_data_folder(const std::optional<std::filesystem::path>& user_data_folder) {
  if (user_data_folder) return *user_data_folder;
  std::error_code error;
  auto temp = std::filesystem::temp_directory_path(error);
  return temp / "Quillshade Desktop";
}

std::string simplified_windows_path(const std::string& path) {
  // "\\?\C:\rest" -> "C:\rest", but only for a drive path that stays valid without
  // the prefix (UNC and device forms keep it).
  const std::string prefix = "\\\\?\\";
  if (!path.starts_with(prefix)) return path;
  const std::string rest = path.substr(prefix.size());
  const bool drive = rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
                     rest[2] == '\\';
  if (!drive || rest.size() > 259) return path;
  for (const char c : rest.substr(2))
    if (c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') return path;
  return rest;
}

std::filesystem::path resolve_engine_folder(const std::optional<std::filesystem::path>& resource_folder,
                                            const std::optional<std::filesystem::path>& dev_fallback) {
  const auto installed = resource_folder.value_or(std::filesystem::path()) / "sidecar";
  std::error_code error;
  if (resource_folder && std::filesystem::is_regular_file(installed / "server.mjs", error))
    return std::filesystem::path(simplified_windows_path(installed.string()));
  // A release build never runs a script from the build machine: it keeps the
  // installed location, and the engine start reports the missing script.
  return dev_fallback.value_or(installed);
}

std::optional<std::filesystem::path> development_engine_folder() {
#ifdef QS_DEV_ENGINE_FOLDER
  // The source folder joined with ".." and "sidecar", left unresolved.
  return std::filesystem::path(QS_DEV_ENGINE_FOLDER) / ".." / "sidecar";
#else
  return std::nullopt;
#endif
}

}  // namespace qs::app
