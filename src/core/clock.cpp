/*
 * Provides the shared real clock and a manual one. The manual clock's two times move together
 * under one mutex, which its readers also take.
 */
#include "core/clock.hpp"

#include <thread>

namespace qs {

void SystemClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

std::shared_ptr<Clock> system_clock() {
  static const auto instance = std::make_shared<SystemClock>();
  return instance;
}

ManualClock::ManualClock()
    // Start well away from the epoch so "long ago" arithmetic never underflows.
    : monotonic_(Monotonic::time_point(std::chrono::hours(24 * 365))), wall_(Wall::now()) {}

Clock::Monotonic::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

Clock::Wall::time_point ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) {
  advance(duration);
  // Gives other threads a chance to run, since a loop that polls with this sleep never really
  // blocks.
  std::this_thread::yield();
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  monotonic_ += duration;
  // The wall clock may tick more coarsely than nanoseconds: with 100 ns ticks, an advance of 250
  // ns adds 200 ns here.
  wall_ += std::chrono::duration_cast<Wall::duration>(duration);
}

}  // namespace qs
