#pragma once
// Who answered on a local port: the process that accepted our very
// connection, read from the system's TCP tables while the connection is
// open. The debugging endpoint is trusted only when that process is ChatGPT
// itself: any other program could list an "app://" page and have the engine
// attach to it while the real app runs unprotected.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "net/endpoint.hpp"

namespace qs::chatgpt {

// Where the Linux stand-in reads the kernel's tables (/proc), and whether it
// asks the kernel's socket diagnostics for the rows first (off: the rows come
// from /proc/net/tcp and tcp6, as on kernels without them). Windows asks the
// system and ignores both.
struct OwnerTables {
  std::filesystem::path proc_root = "/proc";
  bool socket_diagnostics = true;
};

// The processes that hold the server's end of our connection, or, when that
// end shows no owner, the listener that takes our connections (see
// accepting_owners). nullopt when the tables cannot be read or show no owner.
std::optional<std::vector<std::uint32_t>> accepting_processes(const net::ConnectionEnds& ours,
                                                              const OwnerTables& tables = {});

}  // namespace qs::chatgpt
