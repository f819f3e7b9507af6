#pragma once
// The kernel's socket diagnostics (NETLINK_SOCK_DIAG): the few rows of the TCP
// tables that decide who accepted a connection, asked for directly instead of
// reading the whole of /proc/net/tcp and tcp6, which walks every socket the
// machine has. The rows are the ones those tables would show.
#include <optional>
#include <vector>

#include "net/endpoint.hpp"
#include "socket_owners/connection_owner.hpp"
#include "socket_owners/tcp_rows.hpp"

namespace qs::socket_owners {

// The channel to the kernel itself; nullptr when it cannot be opened.
std::unique_ptr<DiagnosticsChannel> open_kernel_diagnostics();
// The tables' own channel when they have one, else the kernel's.
std::unique_ptr<DiagnosticsChannel> open_diagnostics(const OwnerTables& tables);

// The server's end of our connection, looked up by its exact addresses: one
// row, or none when the kernel holds no such socket. nullopt when the kernel
// cannot be asked.
std::optional<std::vector<TcpRow>> diag_accepted_end(const net::ConnectionEnds& ours, const OwnerTables& tables);

// The listening socket that takes connections to this address, as the kernel
// picks it: one row, or none. A group of listeners sharing the port through
// SO_REUSEPORT shows one of them. One look-up by address, where asking for
// every listener walks all of the kernel's listening buckets. Asked on a
// channel kept open by the caller: every answer is read to its end, and a
// channel that failed must not be asked again (what was left of an answer
// would be read as the next one's).
std::optional<std::vector<TcpRow>> diag_listener_for(const net::IpEndpoint& address, DiagnosticsChannel& channel);

// Every listening TCP socket, IPv4 and IPv6. nullopt when the kernel cannot
// be asked: any error in its answer means it cannot, never that there are none.
std::optional<std::vector<TcpRow>> diag_listeners(const OwnerTables& tables);
// The same on a channel kept open by the caller, as above.
std::optional<std::vector<TcpRow>> diag_listeners(DiagnosticsChannel& channel);

}  // namespace qs::socket_owners
