#pragma once
// settings.json on disk: read whole and parsed strictly; saved through
// `settings.json.{pid}.tmp` and a rename, so readers never see half a file.
#include <filesystem>

#include "core/result.hpp"
#include "settings/app_settings.hpp"

namespace qs::settings {

// `settings.json` -> `settings.json.{pid}.tmp` in the same folder.
std::filesystem::path settings_temp_path(const std::filesystem::path& settings_path);

// The record in the file; an error saying why when it cannot be read or is unreadable.
Result<AppSettings> read_settings_at(const std::filesystem::path& settings_path);

// Writes the record as pretty JSON. Falls back to writing the target directly
// when the temporary file or the rename fails; an error when that fails too.
Result<> save_settings(const std::filesystem::path& settings_path, const AppSettings& settings);

}  // namespace qs::settings
