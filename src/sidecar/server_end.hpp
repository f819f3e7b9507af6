#pragma once
// The cheap look at one connection for the once-a-second health read: is the
// server end of our connection held by one of a few processes already known
// to be our engine's? It reads the kernel's listening sockets and the open
// files of those processes only: every listener of the port must be held by
// one of them. It cannot see another process holding the same socket beside
// them (one handed it); a "no" sends the caller to the full look-up.
#include <cstdint>
#include <vector>

#include "net/endpoint.hpp"

namespace qs::sidecar {

// False also when it cannot be told (and always on Windows, which has no
// cheaper look than the full one).
bool server_end_held_by_one_of(const net::ConnectionEnds& ends, const std::vector<std::uint32_t>& pids);

}  // namespace qs::sidecar
