#pragma once
// Who accepted a connection to a local port, judged from the system's TCP
// table: the same rule for the Windows tables and the Linux stand-in's.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "net/endpoint.hpp"

namespace qs::socket_owners {

// One row of the system's TCP table.
struct TcpRow {
  net::IpEndpoint local;
  net::IpEndpoint remote;
  bool listening = false;
  // Who holds the socket, as the table shows it: a process id on Windows, a
  // socket inode on Linux; 0 when the table shows nobody (a connection still
  // waiting to be accepted, or one its server has already closed).
  std::uint64_t owner = 0;
};

// The owners of the server's end of our connection, when the table shows
// them. Otherwise the owners of the listeners that take connections to the
// address we reached: an exact address before a wildcard one, never every
// listener on the port. nullopt when neither shows an owner.
std::optional<std::vector<std::uint64_t>> accepting_owners(std::span<const TcpRow> rows,
                                                           const net::ConnectionEnds& ours);

// An IPv4 address written as IPv6 (::ffff:a.b.c.d) as the IPv4 address it is.
net::IpEndpoint unmapped(const net::IpEndpoint& endpoint);

}  // namespace qs::socket_owners
