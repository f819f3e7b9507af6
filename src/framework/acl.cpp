/*
 * Decides whether a window may call a built-in command: some local grant of the command must have
 * a pattern that matches the window's label. An unknown command is refused.
 */
#include "framework/context.hpp"

namespace qs::fw {

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point per "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and matching restarts behind it. With "a*c" on
      // "abcc" it takes "b", then the first "c", and the last "c" completes the match.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool RuntimeAcl::allows(std::string_view command_key, std::string_view window_label) const {
  const auto found = table_.find(std::string(command_key));
  if (found == table_.end()) return false;
  for (const auto& grant : found->second) {
    if (!grant.local) continue;
    for (const auto& pattern : grant.windows)
      if (glob_matches(pattern, window_label)) return true;
  }
  return false;
}

}  // namespace qs::fw
