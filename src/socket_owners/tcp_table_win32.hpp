#pragma once
// The rows of the Windows TCP tables with their owning process ids.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "socket_owners/tcp_rows.hpp"

namespace qs::socket_owners {

std::vector<TcpRow> rows_of(const MIB_TCPTABLE_OWNER_PID& table);
std::vector<TcpRow> rows_of(const MIB_TCP6TABLE_OWNER_PID& table);

// The rows of one family's table; nullopt when it cannot be read.
using TcpRowReader = std::function<std::optional<std::vector<TcpRow>>(net::IpEndpoint::Family)>;

// The system's own table of the family.
std::optional<std::vector<TcpRow>> system_tcp_rows(net::IpEndpoint::Family family);

// accepting_processes over the tables the reader gives: the family of our
// connection's server end, and for IPv4 also IPv6 when that can be read.
std::optional<std::vector<std::uint32_t>> accepting_processes_from(const net::ConnectionEnds& ours,
                                                                   const TcpRowReader& read_rows);

}  // namespace qs::socket_owners
