/*
 * Scans the arguments until one equals the flag; "--quit=1" does not match "--quit".
 */
#include "app/flags.hpp"

#include <algorithm>

namespace qs::app {

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  return std::ranges::any_of(args, [flag](const std::string& arg) { return arg == flag; });
}

}  // namespace qs::app
