/*
 * Connects and drops the stream at once, which closes the socket again; nothing is sent.
 */
#include "net/http_client.hpp"
#include "net/socket.hpp"

namespace qs::net {

bool port_open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  return TcpStream::connect(host, port, Clock::now() + timeout).has_value();
}

}  // namespace qs::net
