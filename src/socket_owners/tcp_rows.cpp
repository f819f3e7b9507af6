/*
 * Matches TCP table rows against one connection, first by its exact pair of ends, then by the
 * listeners that best fit the address reached. Both sides of a comparison pass through unmapped,
 * so a dual-stack socket's ::ffff: row equals its plain IPv4 form. Rows are only read, and their
 * order affects only the order of the owners returned.
 */
#include "socket_owners/tcp_rows.hpp"

#include <algorithm>

namespace qs::socket_owners {
namespace {

using Family = net::IpEndpoint::Family;

bool is_wildcard(const net::IpEndpoint& endpoint) {
  const auto size = endpoint.family == Family::V4 ? 4 : 16;
  return std::all_of(endpoint.address.begin(), endpoint.address.begin() + size, [](std::uint8_t b) { return b == 0; });
}

// Compares the whole array, so the bytes past an IPv4 address's four must be equal too; unmapped
// leaves them zero. Ports are left to the caller.
bool same_address(const net::IpEndpoint& a, const net::IpEndpoint& b) {
  return a.family == b.family && a.address == b.address;
}

// How surely a listener receives connections to the address: 0 not at all,
// 1 an IPv6 wildcard that may also take IPv4, 2 the wildcard of the address's
// own family, 3 the address itself.
int receives(const net::IpEndpoint& listener, const net::IpEndpoint& destination) {
  // Only the listener is converted here; the destination must already be unmapped.
  const auto local = unmapped(listener);
  if (same_address(local, destination)) return 3;
  if (!is_wildcard(local)) return 0;
  if (local.family == destination.family) return 2;
  return local.family == Family::V6 ? 1 : 0;
}

}  // namespace

net::IpEndpoint unmapped(const net::IpEndpoint& endpoint) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (endpoint.family != Family::V6 || !std::equal(kMappedPrefix, kMappedPrefix + 12, endpoint.address.begin()))
    return endpoint;
  net::IpEndpoint v4{Family::V4, {}, endpoint.port};
  std::copy(endpoint.address.begin() + 12, endpoint.address.end(), v4.address.begin());
  return v4;
}

std::optional<std::vector<std::uint64_t>> accepting_owners(std::span<const TcpRow> rows,
                                                           const net::ConnectionEnds& ours) {
  const auto server = unmapped(ours.remote);
  const auto client = unmapped(ours.local);

  std::vector<std::uint64_t> accepted_by;
  for (const auto& row : rows) {
    // A matching end without an owner is passed over, so the listeners decide instead.
    if (row.listening || row.owner == 0) continue;
    if (unmapped(row.local) == server && unmapped(row.remote) == client) accepted_by.push_back(row.owner);
  }
  if (!accepted_by.empty()) return accepted_by;

  int best = 0;
  std::vector<const TcpRow*> listeners;
  for (const auto& row : rows) {
    if (!row.listening || row.local.port != server.port) continue;
    const int rank = receives(row.local, server);
    if (rank == 0 || rank < best) continue;
    if (rank > best) listeners.clear();
    best = rank;
    listeners.push_back(&row);
  }
  if (listeners.empty()) return std::nullopt;
  std::vector<std::uint64_t> owners;
  for (const auto* row : listeners) {
    // A listener whose owner does not show could be anyone's.
    if (row->owner == 0) return std::nullopt;
    owners.push_back(row->owner);
  }
  return owners;
}

}  // namespace qs::socket_owners
