// Linux: the rows come from the kernel's socket diagnostics, or from
// /proc/net/tcp and tcp6 where those cannot be asked, and the processes that
// hold a socket from the socket links in /proc/<pid>/fd.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "socket_owners/connection_owner.hpp"
#include "socket_owners/port_listeners_linux.hpp"
#include "socket_owners/socket_diag_linux.hpp"
#include "socket_owners/socket_holders_linux.hpp"
#include "socket_owners/tcp_rows.hpp"

namespace qs::socket_owners {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListenState = "0A";

// A process may end while its files are read: plain system calls, a failure is an answer.
std::optional<std::string> read_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  if (got < 0) return std::nullopt;
  return text;
}

template <class Number>
bool parse_hex(std::string_view text, Number& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return error == std::errc{} && end == text.data() + text.size();
}

// "0100007F:2406": the address words as the kernel prints them (each in the
// machine's byte order), then the port.
std::optional<net::IpEndpoint> parse_endpoint(std::string_view text, net::IpEndpoint::Family family) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto address = text.substr(0, colon);
  const std::size_t words = family == net::IpEndpoint::Family::V4 ? 1 : 4;
  if (address.size() != words * 8) return std::nullopt;
  net::IpEndpoint endpoint{family, {}, 0};
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t word = 0;
    if (!parse_hex(address.substr(i * 8, 8), word)) return std::nullopt;
    std::memcpy(endpoint.address.data() + i * 4, &word, 4);
  }
  if (!parse_hex(text.substr(colon + 1), endpoint.port)) return std::nullopt;
  return endpoint;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    const auto end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// The rows of one table; false when it cannot be read.
bool read_rows(const fs::path& table, net::IpEndpoint::Family family, std::vector<TcpRow>& rows) {
  const auto text = read_file(table);
  if (!text) return false;
  std::string_view rest(*text);
  rest.remove_prefix(std::min(rest.find('\n'), rest.size()));  // column titles
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const auto line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(line.size());
    // sl local remote st queues timer retransmits uid timeout inode ...
    const auto fields = fields_of(line);
    if (fields.size() < 10) continue;
    const auto local = parse_endpoint(fields[1], family);
    const auto remote = parse_endpoint(fields[2], family);
    std::uint64_t inode = 0;
    if (!local || !remote || std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode).ec != std::errc{})
      continue;
    rows.push_back(TcpRow{*local, *remote, fields[3] == kListenState, inode});
  }
  return true;
}

// The processes holding the sockets accepting_owners names, looked up again
// without the server's end when that end is no longer held by anyone.
std::optional<std::vector<std::uint32_t>> holders_of_accepting_end(std::vector<TcpRow> rows,
                                                                     const net::ConnectionEnds& ours,
                                                                     const OwnerTables& tables) {
  // The server may close its end between reading the table and finding who
  // holds it; a socket nobody holds any more shows nobody, and the listener
  // decides instead.
  // Only the holders of the port's listeners can have accepted our connection.
  std::set<std::uint64_t> listeners;
  for (const auto& row : rows)
    if (row.listening && row.owner != 0 && row.local.port == ours.remote.port) listeners.insert(row.owner);
  for (int look = 0; look < 2; ++look) {
    const auto inodes = accepting_owners(rows, ours);
    if (!inodes) return std::nullopt;
    const std::set<std::uint64_t> wanted(inodes->begin(), inodes->end());
    const auto found = shared_socket_holders().find(wanted, listeners, tables);
    if (!found) return std::nullopt;
    const Holders& holders = *found;
    bool all_held = true;
    for (auto& row : rows) {
      if (!wanted.contains(row.owner) || holders.contains(row.owner)) continue;
      all_held = false;
      row.owner = 0;
    }
    if (!all_held) continue;
    std::set<std::uint32_t> pids;
    for (const auto& [inode, holding] : holders) pids.insert(holding.begin(), holding.end());
    return std::vector<std::uint32_t>(pids.begin(), pids.end());
  }
  return std::nullopt;
}

bool shows_accepted_end(const std::vector<TcpRow>& rows, const net::ConnectionEnds& ours) {
  return std::any_of(rows.begin(), rows.end(), [&](const TcpRow& row) {
    return !row.listening && row.owner != 0 && unmapped(row.local) == unmapped(ours.remote) &&
           unmapped(row.remote) == unmapped(ours.local);
  });
}

// The same look through the kernel's socket diagnostics: the server's end
// by its exact addresses, and the listeners, which decide when that end shows
// no holder.
// nullopt in the outer optional when the kernel cannot be asked.
std::optional<std::optional<std::vector<std::uint32_t>>> accepting_processes_by_diag(const net::ConnectionEnds& ours,
                                                                                     const OwnerTables& tables) {
  auto rows = diag_accepted_end(ours, tables);
  if (!rows) return std::nullopt;
  // The listeners come along even when the end shows its owner: their
  // holders are where the end is looked for first.
  const auto listeners = diag_listeners(tables);
  if (!listeners) return std::nullopt;
  rows->insert(rows->end(), listeners->begin(), listeners->end());
  return holders_of_accepting_end(std::move(*rows), ours, tables);
}

// The same look through /proc/net/tcp and tcp6, for kernels without socket diagnostics.
std::optional<std::vector<std::uint32_t>> accepting_processes_by_tables(const net::ConnectionEnds& ours,
                                                                        const OwnerTables& tables) {
  // Each table read walks the kernel's whole table: the IPv6 one is read
  // only when the IPv4 one does not show who holds the server's end.
  std::vector<TcpRow> rows;
  if (!read_rows(tables.proc_root / "net" / "tcp", net::IpEndpoint::Family::V4, rows)) return std::nullopt;
  if (shows_accepted_end(rows, ours)) {
    if (auto held = holders_of_accepting_end(rows, ours, tables)) return held;
  }
  const auto v6_table = tables.proc_root / "net" / "tcp6";
  std::error_code error;
  // Without IPv6 in the kernel there is no IPv6 table, and no IPv6 socket either.
  const bool has_v6 = fs::exists(v6_table, error) || error;
  if (has_v6 && !read_rows(v6_table, net::IpEndpoint::Family::V6, rows)) return std::nullopt;
  return holders_of_accepting_end(std::move(rows), ours, tables);
}

}  // namespace

std::set<std::uint64_t> port_listeners(std::uint16_t port, const OwnerTables& tables) {
  std::optional<std::vector<TcpRow>> rows;
  if (tables.socket_diagnostics) rows = diag_listeners(tables);
  if (!rows) {
    rows.emplace();
    (void)read_rows(tables.proc_root / "net" / "tcp", net::IpEndpoint::Family::V4, *rows);
    (void)read_rows(tables.proc_root / "net" / "tcp6", net::IpEndpoint::Family::V6, *rows);
  }
  std::set<std::uint64_t> inodes;
  for (const auto& row : *rows)
    if (row.listening && row.owner != 0 && row.local.port == port) inodes.insert(row.owner);
  return inodes;
}

std::optional<std::vector<std::uint32_t>> accepting_processes(const net::ConnectionEnds& ours,
                                                              const OwnerTables& tables) {
  if (tables.socket_diagnostics) {
    if (auto answer = accepting_processes_by_diag(ours, tables)) return *answer;
  }
  return accepting_processes_by_tables(ours, tables);
}

}  // namespace qs::socket_owners
