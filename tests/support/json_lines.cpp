/*
 * Parses a file's text line by line with parser exceptions turned off, so a bad line yields a
 * discarded value and reading goes on.
 */
#include "support/json_lines.hpp"

#include <sstream>
#include <string>

#include "support/files.hpp"

namespace qs::test {

std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> values;
  std::istringstream text(read_text(path));
  for (std::string line; std::getline(text, line);) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) values.push_back(std::move(value));
  }
  return values;
}

}  // namespace qs::test
