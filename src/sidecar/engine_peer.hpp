#pragma once
// Who is on the other end when the program talks to the engine port. Only
// the engine process this program started may receive anything but the
// health and status reads: the process that accepted our very connection
// must be that process, by its id and its start time. When that cannot be
// told, the answer is no.
//
// Kept cheap for the once-a-second passes: a process of ours judged once is
// trusted for as long as it is stored and has not exited, and another
// program judged once is held to be the holder for as long as it runs.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/endpoint.hpp"

namespace qs::sidecar {

// The processes that hold the server end of a connection (or the listener
// that took it); nullopt when that cannot be read.
using AcceptingProcesses = std::function<std::optional<std::vector<std::uint32_t>>(const net::ConnectionEnds&)>;
// A process's start time (see process_start); nullopt when it is gone.
using ProcessStartReader = std::function<std::optional<std::uint64_t>(std::uint32_t pid)>;

// The engine process the supervisor has stored.
struct OurEngine {
  std::uint64_t serial = 0;
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> start;  // read when it was started
};

class EnginePeer {
 public:
  EnginePeer(std::uint16_t port, AcceptingProcesses accepting_processes, ProcessStartReader start_of);

  // nullopt when the server end of the connection belongs to `ours`;
  // otherwise why nothing may be sent: "port 8787 is held by another
  // program (pid 1234)", without the pid when it cannot be read.
  std::optional<std::string> refusal(const net::ConnectionEnds& ends, const std::optional<OurEngine>& ours);

 private:
  struct Holder {
    std::uint32_t pid;
    std::uint64_t start;
  };
  std::string held_by(std::optional<std::uint32_t> pid) const;
  bool still_runs(const Holder& holder) const;

  const std::uint16_t port_;
  const AcceptingProcesses accepting_processes_;
  const ProcessStartReader start_of_;
  // One judgement at a time: a second would walk the same tables again.
  std::mutex mutex_;
  std::uint64_t trusted_serial_ = 0;
  std::optional<Holder> foreign_;
};

}  // namespace qs::sidecar
