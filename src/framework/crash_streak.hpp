#pragma once
// How a page's window answers crashes of its web content process: the page is
// loaded again, but a page that keeps crashing is given up after a few crashes
// in a row, so a broken page cannot spin the machine. A crash that comes after
// the page has run calmly for a while starts a new streak.
#include <chrono>
#include <optional>

namespace qs::fw {

class CrashStreak {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kCrashesInARow = 3;
  static constexpr std::chrono::seconds kCalmPeriod{60};

  explicit CrashStreak(int crashes_in_a_row = kCrashesInARow, Clock::duration calm = kCalmPeriod)
      : limit_(crashes_in_a_row), calm_(calm) {}

  // Records a crash at `now`; answers whether the page should be loaded again.
  bool reload_after_crash(Clock::time_point now);
  // The crashes of the current streak.
  int crashes() const { return crashes_; }

 private:
  int limit_;
  Clock::duration calm_;
  int crashes_ = 0;
  std::optional<Clock::time_point> last_crash_;
};

}  // namespace qs::fw
