#include <algorithm>
#include <map>

#include "platform/linux/socket_links.hpp"
#include "sidecar/server_end.hpp"
#include "socket_owners/socket_diag_linux.hpp"

namespace qs::sidecar {

struct ServerEndLook::Kept {
  // Kept open between looks: opening and closing it costs most of a look.
  std::unique_ptr<socket_owners::DiagnosticsChannel> channel;
  struct Place {
    std::uint32_t pid = 0;
    platform::SocketPlace socket;
  };
  // By listener inode: where it was last found.
  std::map<std::uint64_t, Place> places;
  int looks_since_dump = 0;

  // Where a known process holds the listener now: where it was last found,
  // if it still is (one link read), else wherever one of them holds it.
  std::optional<Place> take_place_of(std::uint64_t listener, const std::vector<std::uint32_t>& pids,
                                     const std::filesystem::path& proc_root) {
    const auto known = [&](std::uint32_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); };
    if (auto last = places.extract(listener);
        !last.empty() && known(last.mapped().pid) && platform::socket_still_at(last.mapped().socket, listener))
      return std::move(last.mapped());
    for (const auto pid : pids)
      if (auto socket = platform::find_socket(proc_root, pid, listener)) return Place{pid, std::move(*socket)};
    return std::nullopt;
  }
};

ServerEndLook::ServerEndLook(socket_owners::OwnerTables tables)
    : tables_(std::move(tables)), kept_(std::make_unique<Kept>()) {}

ServerEndLook::~ServerEndLook() = default;

bool ServerEndLook::held_by_one_of(const net::ConnectionEnds& ends, const std::vector<std::uint32_t>& pids) {
  if (pids.empty()) return false;
  std::lock_guard lock(mutex_);
  auto& kept = *kept_;
  const bool every_listener = kept.places.empty() || kept.looks_since_dump + 1 >= LOOKS_PER_LISTENER_DUMP;
  if (!kept.channel) kept.channel = socket_owners::open_diagnostics(tables_);
  if (!kept.channel) return refused();
  const auto listeners = every_listener ? socket_owners::diag_listeners(*kept.channel)
                                        : socket_owners::diag_listener_for(ends.remote, *kept.channel);
  if (!listeners) {
    kept.channel.reset();
    return refused();
  }
  std::map<std::uint64_t, Kept::Place> found;
  for (const auto& row : *listeners) {
    if (row.local.port != ends.remote.port) continue;
    if (row.owner == 0) return refused();
    auto place = kept.take_place_of(row.owner, pids, tables_.proc_root);
    if (!place) return refused();
    found.emplace(row.owner, std::move(*place));
  }
  if (found.empty()) return refused();
  if (every_listener) {
    kept.places = std::move(found);
    kept.looks_since_dump = 0;
  } else {
    for (auto& [listener, place] : found) kept.places.insert_or_assign(listener, std::move(place));
    ++kept.looks_since_dump;
  }
  return true;
}

// The next look starts again from every listener of the port.
bool ServerEndLook::refused() {
  kept_->places.clear();
  return false;
}

}  // namespace qs::sidecar
