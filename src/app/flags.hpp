#pragma once
// The command-line flags the program understands.
#include <string>
#include <string_view>
#include <vector>

namespace qs::app {

inline constexpr std::string_view kQuitFlag = "--quit";
inline constexpr std::string_view kBackgroundFlag = "--background";

// Whole, exact arguments only, the program path included.
bool has_flag(const std::vector<std::string>& args, std::string_view flag);

}  // namespace qs::app
