// Windows: the rows come from the TCP tables with their owning process ids
// (GetExtendedTcpTable), every connection and listener of the family our
// connection uses.
#include <cstring>
#include <optional>

#include "socket_owners/connection_owner.hpp"
#include "socket_owners/tcp_table_win32.hpp"

namespace qs::socket_owners {
namespace {

net::IpEndpoint v4_endpoint(DWORD address, DWORD port) {
  net::IpEndpoint endpoint{net::IpEndpoint::Family::V4, {}, ntohs(static_cast<u_short>(port))};
  std::memcpy(endpoint.address.data(), &address, 4);  // already in network order
  return endpoint;
}

net::IpEndpoint v6_endpoint(const UCHAR (&address)[16], DWORD port) {
  net::IpEndpoint endpoint{net::IpEndpoint::Family::V6, {}, ntohs(static_cast<u_short>(port))};
  std::memcpy(endpoint.address.data(), address, 16);
  return endpoint;
}

// One whole table of the family, growing the buffer as the system asks;
// nullopt when it cannot be read.
std::optional<std::vector<unsigned char>> table_of(ULONG family) {
  std::vector<unsigned char> buffer(16 * 1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto size = static_cast<DWORD>(buffer.size());
    const auto status = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (status == NO_ERROR) return buffer;
    if (status != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buffer.resize(size + 4096);
  }
  return std::nullopt;
}

}  // namespace

std::vector<TcpRow> rows_of(const MIB_TCPTABLE_OWNER_PID& table) {
  std::vector<TcpRow> rows;
  for (DWORD i = 0; i < table.dwNumEntries; ++i) {
    const auto& row = table.table[i];
    rows.push_back(TcpRow{v4_endpoint(row.dwLocalAddr, row.dwLocalPort), v4_endpoint(row.dwRemoteAddr, row.dwRemotePort),
                          row.dwState == MIB_TCP_STATE_LISTEN, row.dwOwningPid});
  }
  return rows;
}

std::vector<TcpRow> rows_of(const MIB_TCP6TABLE_OWNER_PID& table) {
  std::vector<TcpRow> rows;
  for (DWORD i = 0; i < table.dwNumEntries; ++i) {
    const auto& row = table.table[i];
    rows.push_back(TcpRow{v6_endpoint(row.ucLocalAddr, row.dwLocalPort), v6_endpoint(row.ucRemoteAddr, row.dwRemotePort),
                          row.dwState == MIB_TCP_STATE_LISTEN, row.dwOwningPid});
  }
  return rows;
}

std::optional<std::vector<TcpRow>> system_tcp_rows(net::IpEndpoint::Family family) {
  if (family == net::IpEndpoint::Family::V4) {
    const auto table = table_of(AF_INET);
    if (!table) return std::nullopt;
    return rows_of(*reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data()));
  }
  const auto table = table_of(AF_INET6);
  if (!table) return std::nullopt;
  return rows_of(*reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data()));
}

std::optional<std::vector<std::uint32_t>> accepting_processes_from(const net::ConnectionEnds& ours,
                                                                   const TcpRowReader& read_rows) {
  using Family = net::IpEndpoint::Family;
  const auto family = unmapped(ours.remote).family;
  // The table of our connection's own family must be readable: an unreadable
  // one shows nobody, and never passes for an empty one.
  auto rows = read_rows(family);
  if (!rows) return std::nullopt;
  // A dual-stack server's end of an IPv4 connection, and its listener, sit in
  // the IPv6 table; that table only adds to the answer, so one that cannot
  // be read is left out. An IPv6 connection never reaches an IPv4 socket.
  if (family == Family::V4) {
    if (const auto v6_rows = read_rows(Family::V6)) rows->insert(rows->end(), v6_rows->begin(), v6_rows->end());
  }
  const auto owners = accepting_owners(*rows, ours);
  if (!owners) return std::nullopt;
  return std::vector<std::uint32_t>(owners->begin(), owners->end());
}

std::optional<std::vector<std::uint32_t>> accepting_processes(const net::ConnectionEnds& ours, const OwnerTables&) {
  return accepting_processes_from(ours, system_tcp_rows);
}

}  // namespace qs::socket_owners
