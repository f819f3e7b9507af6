#pragma once
// A settings.json this program cannot read is never written over: before the
// first save it is renamed (which needs no read permission) to
// `settings.json.unreadable-<UTC time>` beside it, so whatever it held, the
// engine's counters above all, stays on disk.
#include <chrono>
#include <filesystem>

#include "core/result.hpp"

namespace qs::settings {

// `settings.json` -> `settings.json.unreadable-20261217T081500Z`; the second
// and later names of the same second end in "-2", "-3" and so on.
std::filesystem::path unreadable_path(const std::filesystem::path& settings_path,
                                      std::chrono::system_clock::time_point at, int number = 1);

// Renames the file to the first unreadable path of `at` that is free; never
// replaces anything. Answers the new path.
Result<std::filesystem::path> move_unreadable_aside(const std::filesystem::path& settings_path,
                                                    std::chrono::system_clock::time_point at);

}  // namespace qs::settings
