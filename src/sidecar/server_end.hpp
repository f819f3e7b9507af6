#pragma once
// The cheap look at one connection for the once-a-second health read: is the
// server end of our connection held by one of a few processes already known
// to be our engine's? Our connection came through the listener that takes
// connections to the engine's address and was, or will be, accepted by a
// holder of it. So the look asks the kernel for that one listener and reads
// the one descriptor where a known process held it last time, by its name in
// that process's fd folder, kept open so that the kernel walks no path to it;
// a listener not found there sends it back to reading all of those
// processes' open files.
//
// What it cannot see: another process holding the same socket beside ours
// (one handed it); and, between two looks at every listener of the port, a
// listener that joined ours on it through SO_REUSEPORT, which the kernel's
// single answer shows only when it picks that one. Every tenth look, and the
// first after a "no", asks for every listener of the port instead, so such a
// listener not held by a known process is seen within ten looks. A "no"
// sends the caller to the full look-up.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "net/endpoint.hpp"
#include "socket_owners/connection_owner.hpp"

namespace qs::sidecar {

inline constexpr int LOOKS_PER_LISTENER_DUMP = 10;

class ServerEndLook {
 public:
  explicit ServerEndLook(socket_owners::OwnerTables tables = {});
  ~ServerEndLook();

  // False also when it cannot be told (and always on Windows, which has no
  // cheaper look than the full one).
  bool held_by_one_of(const net::ConnectionEnds& ends, const std::vector<std::uint32_t>& pids);

 private:
  // What one look leaves for the next: the channel to the kernel, and where
  // each listener was found. Each system keeps its own.
  struct Kept;

  bool refused();

  const socket_owners::OwnerTables tables_;
  std::mutex mutex_;
  std::unique_ptr<Kept> kept_;
};

}  // namespace qs::sidecar
