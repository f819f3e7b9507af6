#pragma once
// Who answered on a local port: the process that accepted our very
// connection, read from the system's TCP tables while the connection is
// open. The debugging endpoint is trusted only when that process is ChatGPT
// itself: any other program could list an "app://" page and have the engine
// attach to it while the real app runs unprotected.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/endpoint.hpp"

namespace qs::socket_owners {

// A conversation with the kernel's socket diagnostics as the Linux stand-in
// holds it: one request out, then the datagrams of the answer in.
class DiagnosticsChannel {
 public:
  virtual ~DiagnosticsChannel() = default;
  virtual bool send(std::string_view request) = 0;
  // The answer's next datagram; nullopt when none can be read.
  virtual std::optional<std::string> receive() = 0;
};

// Where the Linux stand-in reads the kernel's tables (/proc), and whether it
// asks the kernel's socket diagnostics for the rows first (off: the rows come
// from /proc/net/tcp and tcp6, as on kernels without them). Windows asks the
// system and ignores all four.
struct OwnerTables {
  std::filesystem::path proc_root = "/proc";
  bool socket_diagnostics = true;
  // Opens the channel to the socket diagnostics; unset, the kernel's own.
  std::function<std::unique_ptr<DiagnosticsChannel>()> open_diagnostics;
  // A look-up still walking the processes at this moment gives up (nullopt).
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The processes that hold the server's end of our connection, or, when that
// end shows no owner, the listener that takes our connections (see
// accepting_owners). nullopt when the tables cannot be read or show no owner.
std::optional<std::vector<std::uint32_t>> accepting_processes(const net::ConnectionEnds& ours,
                                                              const OwnerTables& tables = {});

}  // namespace qs::socket_owners
