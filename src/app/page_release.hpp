#pragma once
// How long the main window stays hidden before its page is let go: two
// minutes, or the seconds in QUILLSHADE_PAGE_RELEASE_SECONDS (benchmarks and
// tests shorten it).
#include <chrono>
#include <optional>
#include <string_view>

namespace qs::app {

inline constexpr std::string_view kPageReleaseVariable = "QUILLSHADE_PAGE_RELEASE_SECONDS";

// A whole or decimal number of seconds, at least zero; nullopt for anything else.
std::optional<std::chrono::milliseconds> parse_release_seconds(std::string_view text);

// From the environment; a value that is not a number of seconds is recorded
// and the default is kept.
std::chrono::milliseconds page_release_delay(std::chrono::milliseconds fallback);

}  // namespace qs::app
