#pragma once
// Small ASCII text helpers shared by the platform code.
#include <string>
#include <string_view>
#include <vector>

namespace qs::platform {

std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
std::vector<std::string_view> split(std::string_view text, char separator);
// Lines cut at line feeds, a carriage return before the feed dropped.
std::vector<std::string_view> text_lines(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace qs::platform
