/*
 * Decides when ChatGPT may be restarted, from two separate limits: a settle time after a
 * successful launch and a growing delay after failed attempts. Failures raise the count and push
 * next_try forward, and restart_due checks both limits. The methods take no lock themselves.
 */
#include "chatgpt/restart_backoff.hpp"

#include <algorithm>
#include <limits>

#include "core/log.hpp"

namespace qs::chatgpt {

std::chrono::seconds backoff_delay(std::uint32_t attempt) {
  // Attempts 1 to 4 give 30, 60, 120 and 240 s; attempt 5 gives 480 s, cut to 300. Limiting the
  // shift to 4 keeps the multiplication from overflowing at high counts, and 0 is treated like 1.
  const auto shift = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 4);
  return std::min(FIRST_BACKOFF * (1 << shift), MAX_BACKOFF);
}

bool RestartBackoff::restarted_within(const Clock& clock, std::chrono::seconds limit) const {
  return last_restart && clock.whole_seconds_since(*last_restart) < limit.count();
}

bool RestartBackoff::restart_due(const Clock& clock) const {
  if (restarted_within(clock, RESTART_SETTLE)) return false;
  if (!next_try) return true;
  return clock.now() >= *next_try;
}

std::chrono::seconds RestartBackoff::count_failed_attempt(const Clock& clock) {
  // Stops at the maximum, as wrapping to 0 would bring the delay back to 30 s.
  if (attempt != std::numeric_limits<std::uint32_t>::max()) ++attempt;
  const auto delay = backoff_delay(attempt);
  next_try = clock.now() + delay;
  return delay;
}

void RestartBackoff::backoff_after_attach_wait(const Clock& clock) {
  waiting_for_attach = true;
  const auto delay = count_failed_attempt(clock);
  // The settle guard of restart_due holds as well, so the quiet time is at least 45 s.
  log::chatgpt().info("ChatGPT is up with the debug port; waiting for Quillshade to attach (attempt {}, no restart for {}s)",
                      attempt, std::max(delay, std::chrono::seconds(RESTART_SETTLE)).count());
}

void RestartBackoff::backoff_after_no_debug_port(const Clock& clock) {
  const auto delay = count_failed_attempt(clock);
  log::chatgpt().warn("ChatGPT did not expose the debug port (attempt {}); next try in {}s", attempt, delay.count());
}

void RestartBackoff::reset_backoff() {
  attempt = 0;
  next_try.reset();
  last_restart.reset();
  waiting_for_attach = false;
}

// Unlike reset_backoff this keeps `attempt`, so the next failure still gets the longer delay.
void RestartBackoff::forget_restart() {
  last_restart.reset();
  next_try.reset();
}

void RestartBackoff::mark_restarted(const Clock& clock) {
  last_restart = clock.now();
  waiting_for_attach = false;
}

}  // namespace qs::chatgpt
