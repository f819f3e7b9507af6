#pragma once
// The cheap look at one connection for the once-a-second health read: is the
// server end of our connection held by one of a few processes already known
// to be our engine's? Our connection came through the listener that takes
// connections to the engine's address and was, or will be, accepted by a
// holder of it. So the look asks the kernel for that one listener and reads
// the one descriptor where a known process held it last time; a listener not
// found there sends it back to reading all of those processes' open files.
//
// What it cannot see: another process holding the same socket beside ours
// (one handed it); and, between two looks at every listener of the port, a
// listener that joined ours on it through SO_REUSEPORT, which the kernel's
// single answer shows only when it picks that one. Every tenth look, and the
// first after a "no", asks for every listener of the port instead, so such a
// listener not held by a known process is seen within ten looks. A "no"
// sends the caller to the full look-up.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chatgpt/connection_owner.hpp"
#include "net/endpoint.hpp"

namespace qs::sidecar {

inline constexpr int LOOKS_PER_LISTENER_DUMP = 10;

class ServerEndLook {
 public:
  explicit ServerEndLook(chatgpt::OwnerTables tables = {}) : tables_(std::move(tables)) {}

  // False also when it cannot be told (and always on Windows, which has no
  // cheaper look than the full one).
  bool held_by_one_of(const net::ConnectionEnds& ends, const std::vector<std::uint32_t>& pids);

 private:
  struct Place {
    std::uint32_t pid = 0;
    std::string descriptor;
  };

  std::optional<Place> place_of(std::uint64_t listener, const std::vector<std::uint32_t>& pids) const;
  bool refused();

  const chatgpt::OwnerTables tables_;
  std::mutex mutex_;
  std::unique_ptr<chatgpt::DiagnosticsChannel> channel_;
  // By listener inode: where it was last found.
  std::map<std::uint64_t, Place> places_;
  int looks_since_dump_ = 0;
};

}  // namespace qs::sidecar
