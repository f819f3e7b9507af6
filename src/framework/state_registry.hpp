#pragma once
// Shared state looked up by type: empty until something of that type is
// registered; a registration is never replaced.
#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qs::fw {

class StateRegistry {
 public:
  // Registers the value; answers false (and keeps the first) when one of that type exists.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return entries_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(std::type_index(typeid(T)));
    if (found == entries_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> entries_;
};

}  // namespace qs::fw
