/*
 * Splits tasklist's text into lines, cuts the image name out of each and tests it against the
 * installer rules, stopping at the first match.
 */
#include "platform/process_names.hpp"

#include <algorithm>
#include <string>

#include "platform/peers.hpp"
#include "platform/text.hpp"

namespace qs::platform {

std::optional<std::string_view> tasklist_csv_fields(std::string_view line) {
  const auto open = line.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  line.remove_prefix(open + 1);
  // With no closing quote, find gives npos and substr keeps the rest of the line. The result
  // points into the caller's text, which must outlive it.
  return line.substr(0, line.find('"'));
}

bool is_installer_image(std::string_view image_name) {
  const auto& installers = chatgpt_app::kInstallerImages;
  if (std::any_of(installers.begin(), installers.end(),
                  [&](std::string_view name) { return equals_ignoring_ascii_case(name, image_name); }))
    return true;
  // Only the image name is lowered here; the prefix and words are compared as they stand, so a
  // capital in them would never match.
  const auto lower = ascii_lower(image_name);
  if (!lower.starts_with(chatgpt_app::kInstallerPrefix) || lower == ascii_lower(chatgpt_app::kImageName)) return false;
  const auto& words = chatgpt_app::kInstallerWords;
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool tasklist_shows_installer(std::string_view csv_output) {
  // A line without a quote is skipped, not taken as the end of the list.
  for (const auto line : text_lines(csv_output))
    if (const auto image = tasklist_csv_fields(line); image && is_installer_image(*image)) return true;
  return false;
}

}  // namespace qs::platform
