#include "socket_owners/socket_diag_linux.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qs::socket_owners {
namespace {

using Family = net::IpEndpoint::Family;

class KernelChannel final : public DiagnosticsChannel {
 public:
  explicit KernelChannel(int fd) : fd_(fd) {}
  ~KernelChannel() override { ::close(fd_); }
  KernelChannel(const KernelChannel&) = delete;
  KernelChannel& operator=(const KernelChannel&) = delete;

  bool send(std::string_view request) override {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                    sizeof kernel) == static_cast<ssize_t>(request.size());
  }

  std::optional<std::string> receive() override {
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      return std::string(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
};

std::optional<TcpRow> row_of(const inet_diag_msg& socket) {
  if (socket.idiag_family != AF_INET && socket.idiag_family != AF_INET6) return std::nullopt;
  const auto family = socket.idiag_family == AF_INET ? Family::V4 : Family::V6;
  const std::size_t size = family == Family::V4 ? 4 : 16;
  TcpRow row;
  row.local = {family, {}, ntohs(socket.id.idiag_sport)};
  row.remote = {family, {}, ntohs(socket.id.idiag_dport)};
  std::memcpy(row.local.address.data(), socket.id.idiag_src, size);
  std::memcpy(row.remote.address.data(), socket.id.idiag_dst, size);
  row.listening = socket.idiag_state == TCP_LISTEN;
  row.owner = socket.idiag_inode;
  return row;
}

// Sends one request and gathers the sockets it answers with. nullopt on any
// failure and on any error the answer carries, with one exception: "no such
// socket" to an exact look-up is an empty answer. (A dump that answers "not
// found" comes from a kernel without TCP diagnostics: it cannot be asked.)
std::optional<std::vector<TcpRow>> ask(DiagnosticsChannel& channel, const inet_diag_req_v2& request, bool dump) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = static_cast<__u16>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
  message.body = request;
  if (!channel.send(std::string_view(reinterpret_cast<const char*>(&message), sizeof message))) return std::nullopt;

  std::vector<TcpRow> rows;
  for (;;) {
    const auto datagram = channel.receive();
    if (!datagram) return std::nullopt;
    // Copied to an aligned buffer: the messages are read in place.
    std::vector<nlmsghdr> aligned(datagram->size() / sizeof(nlmsghdr) + 1);
    std::memcpy(aligned.data(), datagram->data(), datagram->size());
    int left = static_cast<int>(datagram->size());
    for (auto* header = aligned.data(); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE) {
        // "done" may carry the dump's error in its first word.
        if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) {
          int error = 0;
          std::memcpy(&error, NLMSG_DATA(header), sizeof error);
          if (error < 0) return std::nullopt;
        }
        return rows;
      }
      if (header->nlmsg_type == NLMSG_ERROR) {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::nullopt;
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        if (error->error == 0 || (!dump && error->error == -ENOENT)) return rows;
        return std::nullopt;
      }
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      if (const auto row = row_of(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)))) rows.push_back(*row);
    }
    // An exact look-up answers with one message and no "done".
    if (!dump) return rows;
  }
}

inet_diag_req_v2 tcp_request(Family family) {
  inet_diag_req_v2 request{};
  request.sdiag_family = family == Family::V4 ? AF_INET : AF_INET6;
  request.sdiag_protocol = IPPROTO_TCP;
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

}  // namespace

std::unique_ptr<DiagnosticsChannel> open_kernel_diagnostics() {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return nullptr;
  return std::make_unique<KernelChannel>(fd);
}

std::unique_ptr<DiagnosticsChannel> open_diagnostics(const OwnerTables& tables) {
  return tables.open_diagnostics ? tables.open_diagnostics() : open_kernel_diagnostics();
}

std::optional<std::vector<TcpRow>> diag_accepted_end(const net::ConnectionEnds& ours, const OwnerTables& tables) {
  const auto channel = open_diagnostics(tables);
  if (!channel) return std::nullopt;
  // The server's end: its local address is where we connected to. A
  // dual-stack server's end is found through its IPv4 addresses too.
  const auto server = unmapped(ours.remote);
  const auto client = unmapped(ours.local);
  if (server.family != client.family) return std::nullopt;
  auto request = tcp_request(server.family);
  request.idiag_states = ~0u;
  request.id.idiag_sport = htons(server.port);
  request.id.idiag_dport = htons(client.port);
  const std::size_t size = server.family == Family::V4 ? 4 : 16;
  std::memcpy(request.id.idiag_src, server.address.data(), size);
  std::memcpy(request.id.idiag_dst, client.address.data(), size);
  auto rows = ask(*channel, request, false);
  if (!rows) return std::nullopt;
  // With no such connection the kernel may answer with the listener that
  // would take it; the listeners are asked for on their own.
  std::erase_if(*rows, [&](const TcpRow& row) {
    return row.listening || unmapped(row.local) != server || unmapped(row.remote) != client;
  });
  return rows;
}

std::optional<std::vector<TcpRow>> diag_listener_for(const net::IpEndpoint& address, DiagnosticsChannel& channel) {
  // Asked as the server's end of a connection from nowhere: no connection
  // matches, so the kernel answers with the listener that would take it.
  const auto server = unmapped(address);
  auto request = tcp_request(server.family);
  request.idiag_states = 1u << TCP_LISTEN;
  request.id.idiag_sport = htons(server.port);
  std::memcpy(request.id.idiag_src, server.address.data(), server.family == Family::V4 ? 4 : 16);
  auto rows = ask(channel, request, false);
  if (!rows) return std::nullopt;
  std::erase_if(*rows, [&](const TcpRow& row) { return !row.listening || row.local.port != server.port; });
  return rows;
}

std::optional<std::vector<TcpRow>> diag_listeners(DiagnosticsChannel& channel) {
  std::vector<TcpRow> rows;
  for (const auto family : {Family::V4, Family::V6}) {
    auto request = tcp_request(family);
    request.idiag_states = 1u << TCP_LISTEN;
    const auto listeners = ask(channel, request, true);
    if (!listeners) return std::nullopt;
    rows.insert(rows.end(), listeners->begin(), listeners->end());
  }
  return rows;
}

std::optional<std::vector<TcpRow>> diag_listeners(const OwnerTables& tables) {
  const auto channel = open_diagnostics(tables);
  if (!channel) return std::nullopt;
  return diag_listeners(*channel);
}

}  // namespace qs::socket_owners
