#pragma once
// Reading the system's process list: tasklist's CSV lines on Windows, and the
// rule that tells an installer of ChatGPT or of Store apps by its image name.
#include <optional>
#include <string_view>

namespace qs::platform {

// The image name of one CSV line of tasklist (the text after the first
// double quote, up to the next one or the line's end); nullopt for a line
// without a double quote.
std::optional<std::string_view> tasklist_csv_fields(std::string_view line);

// Windows App Installer processes, and ChatGPT's own setup, install and update programs.
bool is_installer_image(std::string_view image_name);

// Whether tasklist's text for all its lines names an installer.
bool tasklist_shows_installer(std::string_view csv_output);

}  // namespace qs::platform
