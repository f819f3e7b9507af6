/*
 * Keeps the same registrations in two forms: a multimap from event name to listener ids, and a set
 * of listened names that other threads query under the mutex. Each change edits the map first and
 * then brings the set in line with it, so the lock is held only around the set.
 */
#include "framework/gtk/event_listeners.hpp"

namespace qs::fw::gtk {

void EventListeners::add(const std::string& event, std::uint32_t id) {
  ids_.emplace(event, id);
  publish(event);
}

void EventListeners::remove(const std::string& event, std::uint32_t id) {
  auto [first, last] = ids_.equal_range(event);
  // One entry goes per call, so an id added twice for an event stays listed until a second
  // removal.
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      ids_.erase(it);
      break;
    }
  }
  publish(event);
}

void EventListeners::clear() {
  ids_.clear();
  std::lock_guard lock(mutex_);
  listened_.clear();
}

std::vector<std::uint32_t> EventListeners::of(const std::string& event) const {
  std::vector<std::uint32_t> ids;
  auto [first, last] = ids_.equal_range(event);
  for (auto it = first; it != last; ++it) ids.push_back(it->second);
  return ids;
}

bool EventListeners::any_for(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return listened_.contains(event);
}

void EventListeners::publish(const std::string& event) {
  const bool listened = ids_.contains(event);
  std::lock_guard lock(mutex_);
  if (listened)
    listened_.insert(event);
  else
    listened_.erase(event);
}

}  // namespace qs::fw::gtk
