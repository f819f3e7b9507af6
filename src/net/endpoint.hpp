#pragma once
// The two ends of a TCP connection, as the sockets report them.
#include <array>
#include <cstdint>

namespace qs::net {

// One end of a TCP connection as the socket reports it.
struct IpEndpoint {
  enum class Family { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> address{};  // V4: the first four bytes, in network order
  std::uint16_t port = 0;

  friend bool operator==(const IpEndpoint&, const IpEndpoint&) = default;
};

// Our connection: `local` is our socket's address, `remote` the server's.
struct ConnectionEnds {
  IpEndpoint local;
  IpEndpoint remote;
};

}  // namespace qs::net
