#include "net/deadline.hpp"

namespace qs::net {

using namespace std::chrono_literals;

Deadline::Deadline(std::chrono::milliseconds budget, std::function<void()> abort)
    : end_(std::chrono::steady_clock::now() + budget), abort_(std::move(abort)), watcher_([this] { watch(); }) {}

Deadline::~Deadline() { finish(); }

std::chrono::milliseconds Deadline::remaining() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
  return left.count() > 0 ? left : 0ms;
}

bool Deadline::expired() const {
  {
    std::lock_guard lock(mutex_);
    if (fired_) return true;
  }
  return std::chrono::steady_clock::now() >= end_;
}

void Deadline::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void Deadline::watch() {
  std::unique_lock lock(mutex_);
  if (wake_.wait_until(lock, end_, [this] { return finished_; })) return;
  fired_ = true;
  // An abort can land just before the transport has anything to abort, so it
  // is repeated until the request gives up.
  while (!finished_) {
    lock.unlock();
    abort_();
    lock.lock();
    wake_.wait_for(lock, 10ms, [this] { return finished_; });
  }
}

}  // namespace qs::net
