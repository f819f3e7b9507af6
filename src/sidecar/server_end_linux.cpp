#include <algorithm>

#include "chatgpt/socket_diag_linux.hpp"
#include "platform/linux/socket_links.hpp"
#include "sidecar/server_end.hpp"

namespace qs::sidecar {

bool ServerEndLook::held_by_one_of(const net::ConnectionEnds& ends, const std::vector<std::uint32_t>& pids) {
  if (pids.empty()) return false;
  std::lock_guard lock(mutex_);
  const bool every_listener = places_.empty() || looks_since_dump_ + 1 >= LOOKS_PER_LISTENER_DUMP;
  // Kept open between looks: opening and closing it costs most of a look.
  if (!channel_) channel_ = tables_.open_diagnostics ? tables_.open_diagnostics() : chatgpt::open_kernel_diagnostics();
  if (!channel_) return refused();
  const auto listeners =
      every_listener ? chatgpt::diag_listeners(*channel_) : chatgpt::diag_listener_for(ends.remote, *channel_);
  if (!listeners) {
    channel_.reset();
    return refused();
  }
  std::map<std::uint64_t, Place> found;
  for (const auto& row : *listeners) {
    if (row.local.port != ends.remote.port) continue;
    if (row.owner == 0) return refused();
    auto place = place_of(row.owner, pids);
    if (!place) return refused();
    found.emplace(row.owner, std::move(*place));
  }
  if (found.empty()) return refused();
  if (every_listener) {
    places_ = std::move(found);
    looks_since_dump_ = 0;
  } else {
    for (auto& [listener, place] : found) places_[listener] = std::move(place);
    ++looks_since_dump_;
  }
  return true;
}

std::optional<ServerEndLook::Place> ServerEndLook::place_of(std::uint64_t listener,
                                                            const std::vector<std::uint32_t>& pids) const {
  const auto known = [&](std::uint32_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); };
  if (const auto last = places_.find(listener); last != places_.end() && known(last->second.pid) &&
      platform::descriptor_is_socket(tables_.proc_root, last->second.pid, last->second.descriptor, listener))
    return last->second;
  for (const auto pid : pids)
    if (auto descriptor = platform::descriptor_of_socket(tables_.proc_root, pid, listener))
      return Place{pid, std::move(*descriptor)};
  return std::nullopt;
}

// The next look starts again from every listener of the port.
bool ServerEndLook::refused() {
  places_.clear();
  return false;
}

}  // namespace qs::sidecar
