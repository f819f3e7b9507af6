// Windows: the rows come from the TCP tables with their owning process ids
// (GetExtendedTcpTable), every connection and listener of both families.
#include <cstring>
#include <optional>

#include "chatgpt/connection_owner.hpp"
#include "chatgpt/tcp_table_win32.hpp"

namespace qs::chatgpt {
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

std::optional<std::vector<std::uint32_t>> accepting_processes(const net::ConnectionEnds& ours, const OwnerTables&) {
  // A table that cannot be read shows nobody: it never passes for an empty one.
  const auto v4 = table_of(AF_INET);
  const auto v6 = table_of(AF_INET6);
  if (!v4 || !v6) return std::nullopt;
  auto rows = rows_of(*reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data()));
  const auto v6_rows = rows_of(*reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data()));
  rows.insert(rows.end(), v6_rows.begin(), v6_rows.end());
  const auto owners = accepting_owners(rows, ours);
  if (!owners) return std::nullopt;
  return std::vector<std::uint32_t>(owners->begin(), owners->end());
}

}  // namespace qs::chatgpt
