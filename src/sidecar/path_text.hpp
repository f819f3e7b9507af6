#pragma once
// A path as UTF-8 text, for logs, messages and the engine's environment;
// empty when it has no such form.
#include <filesystem>
#include <string>

namespace qs::sidecar {

inline std::string path_text(const std::filesystem::path& path) {
  try {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (...) {
    // Not valid UTF-16 (Windows).
    return {};
  }
}

}  // namespace qs::sidecar
