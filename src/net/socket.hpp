#pragma once
// A TCP connection with every wait bounded by a deadline. Winsock and POSIX
// differ only inside socket.cpp. On POSIX the socket is close-on-exec from
// birth, so no child started meanwhile (the engine, ChatGPT) inherits it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "net/endpoint.hpp"

namespace qs::net {

using Clock = std::chrono::steady_clock;

// Why a socket operation gave up; "timed out" when the deadline passed.
struct SocketFailure {
  bool timed_out = false;
  std::string reason;
};

class TcpStream {
 public:
  // Connects to the host's first address that accepts before the deadline.
  static std::expected<TcpStream, SocketFailure> connect(const std::string& host, std::uint16_t port,
                                                         Clock::time_point deadline);
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  std::expected<void, SocketFailure> write_all(std::string_view bytes, Clock::time_point deadline);
  // Appends what arrives to the buffer; zero bytes means the peer closed.
  std::expected<std::size_t, SocketFailure> read_some(std::string& buffer, Clock::time_point deadline);
  // Our address and the peer's: the one we connected to, so both are known
  // even after the peer has reset the connection.
  std::expected<ConnectionEnds, SocketFailure> ends() const;

 private:
  TcpStream(std::intptr_t socket, IpEndpoint peer) : socket_(socket), peer_(peer) {}
  std::intptr_t socket_;
  IpEndpoint peer_;
};

}  // namespace qs::net
