#pragma once
// The few socket calls the loopback helpers need, the same on Windows and
// POSIX. Not for the tests themselves.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace qs::test::sockets {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr int kSendFlags = 0;
#else
using Socket = int;
inline constexpr int kSendFlags = MSG_NOSIGNAL;
#endif
inline const Socket kInvalid = static_cast<Socket>(-1);

void close_socket(Socket socket);

// Whether the socket has something to read (or a connection to accept) within the time.
bool readable(Socket socket, int milliseconds);
// Whether the socket can take more bytes within the time.
bool writable(Socket socket, int milliseconds);
// Sends and receives then never wait: they fail with would_block() instead.
void set_non_blocking(Socket socket);
bool would_block();

// A TCP socket bound to the loopback address on `port` (0: one the system
// picks). kInvalid when the port is taken; without address reuse, also while
// connections of an earlier user of the port linger.
Socket bind_loopback(std::uint16_t port, bool reuse_address);

// The port a bound socket has.
std::uint16_t port_of(Socket socket);

}  // namespace qs::test::sockets
