#pragma once
// Who is on the other end when the program talks to the engine port. Only
// our engine may receive anything but the health and status reads, and our
// engine is the process the supervisor started with every process descended
// from it while it runs: a wrapper's child, a child handed the listening
// server, a cluster's workers. Every process that holds the server end of
// our very connection must belong to it; when that cannot be told, the
// answer is no.
//
// Judged afresh for every connection: a verdict is never kept, so an engine
// that lets the port go is not trusted for what takes it next, and a program
// that let the port go is not blamed for as long as it runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/endpoint.hpp"

namespace qs::sidecar {

// The processes that hold the server end of a connection (or the listener
// that took it); nullopt when that cannot be read.
using AcceptingProcesses = std::function<std::optional<std::vector<std::uint32_t>>(const net::ConnectionEnds&)>;
// Whether a process belongs to our engine's tree now.
using OurEngineTree = std::function<bool(std::uint32_t pid)>;

class EnginePeer {
 public:
  EnginePeer(std::uint16_t port, AcceptingProcesses accepting_processes);

  // The processes that took this connection, read from the system's tables.
  std::optional<std::vector<std::uint32_t>> accepting(const net::ConnectionEnds& ends) const;

  // nullopt when every one of `holders` belongs to our engine; otherwise why
  // nothing may be sent: "port 8787 is held by another program (pid 1234)",
  // naming the first that does not, without a pid when none was read.
  // Without an engine of ours (`ours` empty) every holder is another program.
  std::optional<std::string> refusal(const std::optional<std::vector<std::uint32_t>>& holders,
                                     const OurEngineTree& ours) const;

 private:
  std::string held_by(std::optional<std::uint32_t> pid) const;

  const std::uint16_t port_;
  const AcceptingProcesses accepting_processes_;
};

}  // namespace qs::sidecar
