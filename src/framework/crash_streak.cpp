/*
 * Counts the crashes of a streak: with limit 3, the third answers false.
 */
#include "framework/crash_streak.hpp"

namespace qs::fw {

bool CrashStreak::reload_after_crash(Clock::time_point now) {
  if (last_crash_ && now - *last_crash_ >= calm_) crashes_ = 0;
  last_crash_ = now;
  ++crashes_;
  return crashes_ < limit_;
}

}  // namespace qs::fw
