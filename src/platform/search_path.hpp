#pragma once
// PATH as Windows reads it: folders separated by semicolons, where a
// semicolon inside double quotes does not split and the quotes are dropped.
// Works on narrow and wide text alike.
#include <string>
#include <string_view>
#include <vector>

namespace qs::platform {

template <class Char>
std::vector<std::basic_string<Char>> split_windows_search_path(std::basic_string_view<Char> text) {
  std::vector<std::basic_string<Char>> folders(1);
  bool quoted = false;
  for (const Char c : text) {
    if (c == Char('"')) {
      quoted = !quoted;
    } else if (c == Char(';') && !quoted) {
      folders.emplace_back();
    } else {
      folders.back().push_back(c);
    }
  }
  return folders;
}

}  // namespace qs::platform
