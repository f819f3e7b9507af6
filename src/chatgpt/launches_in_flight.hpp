#pragma once
// The ChatGPT launch under way, if any, and the end of launches at quit.
// Once quitting has begun no launch starts; a launch that had already
// started is waited for, so the quit's close comes after whatever it started.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/clock.hpp"

namespace qs::chatgpt {

class LaunchesInFlight {
 public:
  // Marks a launch as under way; false once new launches are stopped (the
  // launch must then not run).
  bool begin();
  void end();
  // From now on begin() answers false.
  void stop_new_launches();
  // Waits until no launch is under way; false when one still is after
  // `limit` on the clock, or once waiting was given up.
  bool wait_until_none(const Clock& clock, std::chrono::nanoseconds limit);
  // Ends a wait under way at once, and every later one (a quit that must
  // not wait any longer).
  void stop_waiting();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int under_way_ = 0;
  bool stopped_ = false;
  bool waiting_given_up_ = false;
};

}  // namespace qs::chatgpt
