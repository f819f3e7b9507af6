/*
 * Turns an environment variable into a delay in milliseconds, keeping the caller's fallback when
 * it is unset or not valid.
 */
#include "app/page_release.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/log.hpp"

namespace qs::app {

// The whole text must be used up: "1.5" gives 1500 ms, while "2s", " 2" and "1e3" are refused.
std::optional<std::chrono::milliseconds> parse_release_seconds(std::string_view text) {
  double seconds = 0;
  const auto* end = text.data() + text.size();
  // from_chars also accepts "inf" and "nan", hence the isfinite test below.
  const auto [stop, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
  // A day is far beyond any sensible delay, and keeps the milliseconds in range.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(seconds) || seconds < 0 ||
      seconds > 86400)
    return std::nullopt;
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

std::chrono::milliseconds page_release_delay(std::chrono::milliseconds fallback) {
  // getenv needs a terminated string, which a string_view does not promise.
  const char* value = std::getenv(std::string(kPageReleaseVariable).c_str());
  if (!value) return fallback;
  if (auto delay = parse_release_seconds(value)) return *delay;
  log::app().warn("{}={} is not a number of seconds; the page is released after {} s", kPageReleaseVariable, value,
                  fallback.count() / 1000);
  return fallback;
}

}  // namespace qs::app
