#pragma once
// The events a window's page listens for, by listener id. The table changes
// on the UI thread only; whether an event has any listener may be asked from
// any thread, so that an event no page listens to is dropped where it is
// emitted instead of waking the UI thread for nothing.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qs::fw::gtk {

class EventListeners {
 public:
  // UI thread only.
  void add(const std::string& event, std::uint32_t id);
  void remove(const std::string& event, std::uint32_t id);
  void clear();
  std::vector<std::uint32_t> of(const std::string& event) const;

  // Any thread.
  bool any_for(std::string_view event) const;

 private:
  // Brings the shared view of `event` in line with the table.
  void publish(const std::string& event);

  std::multimap<std::string, std::uint32_t> ids_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> listened_;  // guarded by mutex_
};

}  // namespace qs::fw::gtk
