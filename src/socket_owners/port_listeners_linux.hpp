#pragma once
// The sockets listening on a local TCP port, IPv4 and IPv6, by inode.
#include <cstdint>
#include <set>

#include "socket_owners/connection_owner.hpp"

namespace qs::socket_owners {

// Asked of the kernel's socket diagnostics, or read from /proc/net/tcp and
// tcp6 where those cannot be asked; empty when neither can be read.
std::set<std::uint64_t> port_listeners(std::uint16_t port, const OwnerTables& tables = {});

}  // namespace qs::socket_owners
