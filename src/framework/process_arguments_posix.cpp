/*
 * Rebuilds the argument list from procfs by splitting at NUL bytes, which preserves empty
 * arguments; an unreadable file gives an empty list.
 */
#include <fstream>
#include <iterator>

#include "framework/builder.hpp"

namespace qs::fw {

std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (const char c : raw) {
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // Keeps a last argument that has no closing NUL.
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

}  // namespace qs::fw
