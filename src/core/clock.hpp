#pragma once
// Time is an input: code that waits or measures elapsed time takes a Clock,
// with SystemClock as the program's value. Tests pass a ManualClock whose
// sleeps advance its time at once, so long timings run fast through the same code.
#include <chrono>
#include <memory>
#include <mutex>

namespace qs {

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock;
  using Wall = std::chrono::system_clock;

  virtual ~Clock() = default;
  virtual Monotonic::time_point now() const = 0;
  virtual Wall::time_point wall_now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;

  // Whole seconds elapsed since an earlier monotonic instant.
  long long whole_seconds_since(Monotonic::time_point earlier) const {
    return std::chrono::duration_cast<std::chrono::seconds>(now() - earlier).count();
  }
};

class SystemClock final : public Clock {
 public:
  Monotonic::time_point now() const override { return Monotonic::now(); }
  Wall::time_point wall_now() const override { return Wall::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override;
};

// The process-wide real clock, shared by default.
std::shared_ptr<Clock> system_clock();

// A clock for tests: time stands still until advanced; sleep_for advances it.
class ManualClock final : public Clock {
 public:
  ManualClock();
  Monotonic::time_point now() const override;
  Wall::time_point wall_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  void advance(std::chrono::nanoseconds duration);

 private:
  mutable std::mutex mutex_;
  Monotonic::time_point monotonic_;
  Wall::time_point wall_;
};

}  // namespace qs
