#include "chatgpt/launches_in_flight.hpp"

namespace qs::chatgpt {
namespace {

// How often the wait looks at the clock; the end of a launch wakes it at once.
constexpr auto kClockCheck = std::chrono::milliseconds(20);

}  // namespace

bool LaunchesInFlight::begin() {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  ++under_way_;
  return true;
}

void LaunchesInFlight::end() {
  {
    std::lock_guard lock(mutex_);
    --under_way_;
  }
  ended_.notify_all();
}

void LaunchesInFlight::stop_new_launches() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

bool LaunchesInFlight::wait_until_none(const Clock& clock, std::chrono::nanoseconds limit) {
  const auto began = clock.now();
  std::unique_lock lock(mutex_);
  while (under_way_ > 0) {
    if (waiting_given_up_ || clock.now() - began > limit) return false;
    ended_.wait_for(lock, kClockCheck);
  }
  return true;
}

void LaunchesInFlight::stop_waiting() {
  {
    std::lock_guard lock(mutex_);
    waiting_given_up_ = true;
  }
  ended_.notify_all();
}

}  // namespace qs::chatgpt
