#pragma once
// The total time-out of one request: a watchdog thread that, once the
// deadline passes, keeps calling the given abort until the request is over.
// The transports' own time-outs bound single operations; this bounds the sum.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qs::net {

class Deadline {
 public:
  Deadline(std::chrono::milliseconds budget, std::function<void()> abort);
  ~Deadline();  // finishes the request's watch
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Time left, never negative.
  std::chrono::milliseconds remaining() const;
  // Whether the total time-out has run out (whether or not the abort came first).
  bool expired() const;
  // Ends the watch; no abort is made after this returns.
  void finish();

 private:
  void watch();

  const std::chrono::steady_clock::time_point end_;
  std::function<void()> abort_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  bool fired_ = false;
  std::thread watcher_;
};

}  // namespace qs::net
