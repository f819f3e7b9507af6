/*
 * The function handed out by sink() appends under a mutex, so a monitor may send from its own
 * thread while a test reads copies through all() or take(). Taking events moves a mark forward and
 * erases nothing, so all() still returns the whole history.
 */
#pragma once
// Records the events the monitor sends, in order, with the time each arrived.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sidecar/monitor.hpp"

namespace qs::sidecar::testing {

struct RecordedEvent {
  std::string name;
  std::string text;  // the payload as sent, compact
  nlohmann::json payload;
  std::chrono::steady_clock::time_point at;
};

class EventRecorder {
 public:
  EventSink sink() {
    // The returned function holds a bare pointer to this recorder, which must therefore outlive
    // whatever sends through it.
    return [this](std::string_view name, const json::OrderedJson& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload.dump(), nlohmann::json::parse(payload.dump()),
                         std::chrono::steady_clock::now()});
    };
  }

  std::vector<RecordedEvent> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The events since the last take.
  std::vector<RecordedEvent> take() {
    std::lock_guard lock(mutex_);
    // With five events recorded and three already taken, this copies the last two and the mark
    // becomes 5.
    auto taken = std::vector<RecordedEvent>(events_.begin() + static_cast<std::ptrdiff_t>(taken_), events_.end());
    taken_ = events_.size();
    return taken;
  }

  static std::vector<std::string> names(const std::vector<RecordedEvent>& events) {
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event.name);
    return names;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::size_t taken_ = 0;
};

}  // namespace qs::sidecar::testing
