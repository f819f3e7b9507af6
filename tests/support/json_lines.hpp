#pragma once
// Journals that helper programs append one JSON value a line to.
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace qs::test {

// Every line that parses; a line still being written does not, and is left out.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path);

}  // namespace qs::test
