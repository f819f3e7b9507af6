/*
 * Runs TCP connections on non-blocking sockets, so that waiting happens in await_ready, where the
 * deadline applies. Small per-platform helpers hide the differences between Winsock and POSIX, and
 * the code below them is shared. Connecting tries the resolved addresses in turn, and the first
 * that works passes its socket to a TcpStream, which owns it until it is moved from or destroyed.
 * Reading and writing loop over short system calls and turn failures into a SocketFailure that
 * tells a time-out from other errors.
 */
#include "net/socket.hpp"

#include <algorithm>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "core/windows_text.hpp"
#else
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <cstring>
#include <memory>
#include <utility>

namespace qs::net {
namespace {

// Equals what socket() returns on failure on both platforms: -1 on POSIX, and INVALID_SOCKET once
// native() has cast it to the unsigned SOCKET.
constexpr std::intptr_t kNoSocket = -1;

#ifdef _WIN32
using NativeSocket = SOCKET;
using AddressLength = int;
constexpr int kSendFlags = 0;
constexpr int kSocketFlags = 0;

// The result is kept as well, so after a failed start each later call reports false without trying
// again.
bool sockets_ready() {
  // Started once for the process and left running: the program uses sockets to the end.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}
int last_error() { return WSAGetLastError(); }
bool would_block(int error) { return error == WSAEWOULDBLOCK; }
bool interrupted(int error) { return error == WSAEINTR; }
bool reset_by_peer(int error) { return error == WSAECONNRESET; }
std::string error_text(int error) {
  auto message = windows_text::system_error_text(static_cast<unsigned long>(error));
  if (message.ends_with('.')) message.pop_back();
  return message;
}
void close_native(NativeSocket socket) { closesocket(socket); }
bool set_non_blocking(NativeSocket socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}
// Waits for the socket to become readable or writable; false on time-out.
int wait_for(NativeSocket socket, bool for_writing, int milliseconds) {
  WSAPOLLFD waiting{socket, static_cast<SHORT>(for_writing ? POLLWRNORM : POLLRDNORM), 0};
  return WSAPoll(&waiting, 1, milliseconds);
}
#else
using NativeSocket = int;
using AddressLength = socklen_t;
// Writing to a connection the peer has closed then fails with EPIPE; without the flag it would
// raise SIGPIPE, which ends the process by default.
constexpr int kSendFlags = MSG_NOSIGNAL;
// Made non-blocking at once: no further call to set it.
constexpr int kSocketFlags = SOCK_CLOEXEC | SOCK_NONBLOCK;

bool sockets_ready() { return true; }
int last_error() { return errno; }
// EINPROGRESS is what a non-blocking connect reports; the other two come from send and recv.
bool would_block(int error) { return error == EINPROGRESS || error == EAGAIN || error == EWOULDBLOCK; }
bool interrupted(int error) { return error == EINTR; }
bool reset_by_peer(int error) { return error == ECONNRESET || error == EPIPE; }
std::string error_text(int error) { return std::strerror(error); }
void close_native(NativeSocket socket) { ::close(socket); }
bool set_non_blocking(NativeSocket) { return true; }  // kSocketFlags made it so
// Passes on poll's own result: above zero when ready, zero on time-out, below zero on failure.
int wait_for(NativeSocket socket, bool for_writing, int milliseconds) {
  pollfd waiting{socket, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
  return poll(&waiting, 1, milliseconds);
}
#endif

NativeSocket native(std::intptr_t socket) { return static_cast<NativeSocket>(socket); }

std::unexpected<SocketFailure> timed_out() { return std::unexpected(SocketFailure{true, "operation timed out"}); }
std::unexpected<SocketFailure> failed(int error) { return std::unexpected(SocketFailure{false, error_text(error)}); }

// Waits until the socket is ready or the deadline passes.
std::expected<void, SocketFailure> await_ready(NativeSocket socket, bool for_writing, Clock::time_point deadline) {
  for (;;) {
    // Worked out afresh each round, so an interrupted wait does not start over: with 250 ms left
    // and a signal after 100, the next wait is 150. Rounding up turns 0.4 ms into 1; rounding down
    // would give 0 and a time-out before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return timed_out();
    const int ready = wait_for(socket, for_writing, static_cast<int>(left));
    // Ready means the next call will not block, not that it will succeed: poll also wakes for
    // errors and hang-ups, which the caller's own call then reports.
    if (ready > 0) return {};
    if (ready < 0 && !interrupted(last_error())) return failed(last_error());
  }
}

struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Closes a socket on every way out of a connection attempt, unless release() has handed it on
// first.
class OwnedSocket {
 public:
  explicit OwnedSocket(NativeSocket socket) : socket_(socket) {}
  ~OwnedSocket() {
    if (socket_ != native(kNoSocket)) close_native(socket_);
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  NativeSocket get() const { return socket_; }
  NativeSocket release() { return std::exchange(socket_, native(kNoSocket)); }

 private:
  NativeSocket socket_;
};

// Address bytes stay in network order, and an IPv4 address fills the first 4 of the array. Only
// the port is converted: the bytes 1F 90 become 8080.
std::expected<IpEndpoint, SocketFailure> endpoint_of(const sockaddr_storage& address) {
  IpEndpoint endpoint;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    endpoint.family = IpEndpoint::Family::V4;
    std::memcpy(endpoint.address.data(), &v4.sin_addr, 4);
    endpoint.port = ntohs(v4.sin_port);
    return endpoint;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    endpoint.family = IpEndpoint::Family::V6;
    std::memcpy(endpoint.address.data(), &v6.sin6_addr, 16);
    endpoint.port = ntohs(v6.sin6_port);
    return endpoint;
  }
  return std::unexpected(SocketFailure{false, "not an internet address"});
}

}  // namespace

std::expected<TcpStream, SocketFailure> TcpStream::connect(const std::string& host, std::uint16_t port,
                                                           Clock::time_point deadline) {
  // Must come before getaddrinfo, which on Windows fails until Winsock has been started.
  if (!sockets_ready()) return std::unexpected(SocketFailure{false, "sockets are not available"});
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); status != 0) {
    return std::unexpected(SocketFailure{false, "could not resolve " + host});
  }
  const std::unique_ptr<addrinfo, AddressListDeleter> addresses(found);
  SocketFailure last{false, "no address to connect to"};
  // A failure that concerns one address is kept in last and the next address is tried; if none
  // works, the caller sees the latest failure.
  for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
    OwnedSocket socket(::socket(address->ai_family, address->ai_socktype | kSocketFlags, address->ai_protocol));
    if (socket.get() == native(kNoSocket)) {
      last = SocketFailure{false, error_text(last_error())};
      continue;
    }
    if (!set_non_blocking(socket.get())) return failed(last_error());
    if (::connect(socket.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
      if (!would_block(last_error())) {
        last = SocketFailure{false, error_text(last_error())};
        continue;
      }
      // Returns instead of trying the next address, since after a time-out all of them share the
      // same deadline that has passed.
      if (auto ready = await_ready(socket.get(), true, deadline); !ready) return std::unexpected(ready.error());
      // A writable socket only means that the attempt has ended. SO_ERROR tells how: 0 for
      // connected, otherwise the error that connect could not return itself.
      int error = 0;
      AddressLength length = sizeof(error);
      if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        error = last_error();
      }
      // A reset (not a refusal) comes from a peer that had accepted the
      // connection: it was established, and that is what connecting means.
      if (error != 0 && !reset_by_peer(error)) {
        last = SocketFailure{false, error_text(error)};
        continue;
      }
    }
    sockaddr_storage peer{};
    std::memcpy(&peer, address->ai_addr, std::min(sizeof peer, static_cast<std::size_t>(address->ai_addrlen)));
    auto peer_endpoint = endpoint_of(peer);
    if (!peer_endpoint) return std::unexpected(peer_endpoint.error());
    // release() empties the OwnedSocket, so its destructor does not close the handle that the
    // stream now owns.
    return TcpStream(static_cast<std::intptr_t>(socket.release()), *peer_endpoint);
  }
  return std::unexpected(last);
}

// The source is left with kNoSocket, so the handle has one owner and is closed once.
TcpStream::TcpStream(TcpStream&& other) noexcept
    : socket_(std::exchange(other.socket_, kNoSocket)), peer_(other.peer_) {}

// Closes the socket held so far before taking the other one. Without the self-check, moving a
// stream onto itself would close its own connection.
TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    if (socket_ != kNoSocket) close_native(native(socket_));
    socket_ = std::exchange(other.socket_, kNoSocket);
    peer_ = other.peer_;
  }
  return *this;
}

TcpStream::~TcpStream() {
  if (socket_ != kNoSocket) close_native(native(socket_));
}

std::expected<void, SocketFailure> TcpStream::write_all(std::string_view bytes, Clock::time_point deadline) {
  // Sent at once while the socket takes it (a request fits a fresh
  // connection's buffer); waited for only when it is full.
  while (!bytes.empty()) {
    // Checked before each send because a peer that keeps taking data never leads to await_ready,
    // where the deadline would otherwise be noticed.
    if (Clock::now() >= deadline) return timed_out();
    const auto sent = ::send(native(socket_), bytes.data(), static_cast<int>(bytes.size()), kSendFlags);
    if (sent < 0) {
      if (interrupted(last_error())) continue;
      if (!would_block(last_error())) return failed(last_error());
      if (auto ready = await_ready(native(socket_), true, deadline); !ready) return ready;
      continue;
    }
    // send may take only part: of 10000 bytes it might accept 4096, and the loop goes on with the
    // other 5904.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Returns after the first successful recv, with at most 16 KiB. Once the deadline has passed it
// fails even if data is waiting, because await_ready looks at the clock before it polls.
std::expected<std::size_t, SocketFailure> TcpStream::read_some(std::string& buffer, Clock::time_point deadline) {
  char chunk[16 * 1024];
  for (;;) {
    if (auto ready = await_ready(native(socket_), false, deadline); !ready) return std::unexpected(ready.error());
    const auto count = ::recv(native(socket_), chunk, static_cast<int>(sizeof(chunk)), 0);
    if (count < 0) {
      // Readiness can prove false by the time of the recv; the loop then waits again within the
      // same deadline.
      if (would_block(last_error()) || interrupted(last_error())) continue;
      return failed(last_error());
    }
    buffer.append(chunk, static_cast<std::size_t>(count));
    return static_cast<std::size_t>(count);
  }
}

// Only our own end is asked of the system; the peer's was stored by connect.
std::expected<ConnectionEnds, SocketFailure> TcpStream::ends() const {
  sockaddr_storage local{};
  AddressLength local_length = sizeof(local);
  if (getsockname(native(socket_), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return failed(last_error());
  auto ours = endpoint_of(local);
  if (!ours) return std::unexpected(ours.error());
  return ConnectionEnds{*ours, peer_};
}

}  // namespace qs::net
