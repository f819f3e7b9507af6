#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace qs::fw::gtk {

// The folder holding the running executable.
std::optional<std::filesystem::path> executable_folder();

// $XDG_DATA_HOME (absolute), else ~/.local/share, joined with the identifier.
std::optional<std::filesystem::path> user_data_folder_for(std::string_view identifier);

}  // namespace qs::fw::gtk
