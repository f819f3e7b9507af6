#include "settings/settings_file.hpp"

#include <system_error>

#include <fmt/format.h>

#include "settings/file_ops.hpp"

namespace qs::settings {

std::filesystem::path settings_temp_path(const std::filesystem::path& settings_path) {
  auto temp = settings_path;
  temp.replace_extension(fmt::format("json.{}.tmp", files::current_process_id()));
  return temp;
}

Result<AppSettings> read_settings_at(const std::filesystem::path& settings_path) {
  const auto text = files::read_file(settings_path);
  if (!text) return fail(text.error());
  return parse_app_settings(*text);
}

Result<> save_settings(const std::filesystem::path& settings_path, const AppSettings& settings) {
  std::error_code ignored;
  std::filesystem::create_directories(settings_path.parent_path(), ignored);
  const std::string bytes = settings_pretty_json(settings);
  const auto temp = settings_temp_path(settings_path);
  // The data reaches the disk before the rename, so a power cut leaves the
  // old file or the new one, never an empty one.
  if (files::write_file_synced(temp, bytes) && files::replace_file(temp, settings_path)) return ok();
  files::remove_file(temp);
  return files::write_file_synced(settings_path, bytes);
}

}  // namespace qs::settings
