/*
 * Both functions find a port by binding a loopback socket and closing it again, so a port is known
 * to be free only at that moment.
 */
#include "support/ports.hpp"

#include <mutex>
#include <random>
#include <stdexcept>

#include "support/sockets.hpp"

namespace qs::test {

std::uint16_t free_port() {
  const auto socket = sockets::bind_loopback(0, true);
  if (socket == sockets::kInvalid) throw std::runtime_error("no loopback port to be had");
  const auto port = sockets::port_of(socket);
  sockets::close_socket(socket);
  return port;
}

std::uint16_t unused_port() {
  static std::mutex mutex;
  static std::mt19937 random(std::random_device{}());
  std::lock_guard lock(mutex);
  for (;;) {
    const auto port = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(random));
    const auto socket = sockets::bind_loopback(port, false);
    // Failed binds draw another number; there is no retry limit.
    if (socket == sockets::kInvalid) continue;
    sockets::close_socket(socket);
    return port;
  }
}

}  // namespace qs::test
