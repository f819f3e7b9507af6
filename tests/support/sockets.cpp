/*
 * Wraps the socket calls that differ between Winsock and POSIX, so callers need no platform
 * checks. Sockets start in bind_loopback(), which also starts Winsock; waiting is done by
 * readable() and writable(), and would_block() explains a failed call on a non-blocking socket.
 */
#include "support/sockets.hpp"

#ifndef _WIN32
#include <fcntl.h>

#include <cerrno>
#endif

namespace qs::test::sockets {
namespace {

#ifdef _WIN32
struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};
// The local static starts Winsock once, even with several threads calling, and cleans up at
// program exit.
void start_winsock() { static const Winsock instance; }
#else
void start_winsock() {}
#endif

}  // namespace

void close_socket(Socket socket) {
#ifdef _WIN32
  closesocket(socket);
#else
  ::close(socket);
#endif
}

bool readable(Socket socket, int milliseconds) {
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  // Splits the time into seconds and microseconds: 1500 ms becomes 1 and 500000.
  timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &wait) > 0;
#else
  pollfd waiting{socket, POLLIN, 0};
  // A hang-up or error counts as readable too, so the caller's next recv reports it.
  return poll(&waiting, 1, milliseconds) > 0;
#endif
}

bool writable(Socket socket, int milliseconds) {
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return select(0, nullptr, &set, nullptr, &wait) > 0;
#else
  pollfd waiting{socket, POLLOUT, 0};
  return poll(&waiting, 1, milliseconds) > 0;
#endif
}

void set_non_blocking(Socket socket) {
#ifdef _WIN32
  u_long on = 1;
  ioctlsocket(socket, FIONBIO, &on);
#else
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL, 0) | O_NONBLOCK);
#endif
}

// Ask right after the failed call, before another one overwrites the error code.
bool would_block() {
#ifdef _WIN32
  return WSAGetLastError() == WSAEWOULDBLOCK;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

Socket bind_loopback(std::uint16_t port, bool reuse_address) {
  start_winsock();
  const Socket socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket == kInvalid) return kInvalid;
  if (reuse_address) {
    int reuse = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof(reuse));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close_socket(socket);
    return kInvalid;
  }
  return socket;
}

std::uint16_t port_of(Socket socket) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  // Asks the system, so a socket bound to port 0 yields the port actually assigned.
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace qs::test::sockets
