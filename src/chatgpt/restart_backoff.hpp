#pragma once
// How soon ChatGPT may be restarted again. Lives under the relaunch lock: only
// the holder of that lock reads or changes it.
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/clock.hpp"

namespace qs::chatgpt {

// No restart within this long after a successful launch.
inline constexpr auto RESTART_SETTLE = std::chrono::seconds(45);
inline constexpr auto FIRST_BACKOFF = std::chrono::seconds(30);
inline constexpr auto MAX_BACKOFF = std::chrono::seconds(300);

struct RestartBackoff {
  using TimePoint = Clock::Monotonic::time_point;

  std::optional<TimePoint> next_try;      // no restart before this
  std::optional<TimePoint> last_restart;  // when the last successful launch returned
  std::uint32_t attempt = 0;              // failed relaunches since the last reset
  bool waiting_for_attach = false;        // the page came up but the engine did not attach

  bool restart_due(const Clock& clock) const;
  // A failed attempt whose page came up (logs at Info).
  void backoff_after_attach_wait(const Clock& clock);
  // A failed attempt without a page (logs at Warn).
  void backoff_after_no_debug_port(const Clock& clock);
  void reset_backoff();
  void forget_restart();
  void mark_restarted(const Clock& clock);

  // The last restart happened under `limit` whole seconds ago.
  bool restarted_within(const Clock& clock, std::chrono::seconds limit) const;

 private:
  // Counts the attempt and sets next_try; answers the delay.
  std::chrono::seconds count_failed_attempt(const Clock& clock);
};

// The delay after the n-th failed attempt: 30 s doubling, at most 300 s.
std::chrono::seconds backoff_delay(std::uint32_t attempt);

}  // namespace qs::chatgpt
