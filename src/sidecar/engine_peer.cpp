#include "sidecar/engine_peer.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qs::sidecar {

EnginePeer::EnginePeer(std::uint16_t port, AcceptingProcesses accepting_processes, ProcessStartReader start_of)
    : port_(port), accepting_processes_(std::move(accepting_processes)), start_of_(std::move(start_of)) {}

std::string EnginePeer::held_by(std::optional<std::uint32_t> pid) const {
  if (!pid) return fmt::format("port {} is held by another program", port_);
  return fmt::format("port {} is held by another program (pid {})", port_, *pid);
}

bool EnginePeer::still_runs(const Holder& holder) const { return start_of_(holder.pid) == holder.start; }

std::optional<std::string> EnginePeer::refusal(const net::ConnectionEnds& ends, const std::optional<OurEngine>& ours) {
  std::lock_guard lock(mutex_);
  if (ours && ours->serial != 0 && ours->serial == trusted_serial_) return std::nullopt;
  // While the other program runs it keeps the port: no engine of ours can take it.
  if (foreign_ && still_runs(*foreign_)) return held_by(foreign_->pid);
  foreign_.reset();

  const auto holders = accepting_processes_(ends);
  if (!holders || holders->empty()) return held_by(std::nullopt);
  const bool all_ours = ours && ours->start && std::all_of(holders->begin(), holders->end(), [&](std::uint32_t pid) {
                          return pid == ours->pid;
                        });
  if (all_ours && start_of_(ours->pid) == ours->start) {
    trusted_serial_ = ours->serial;
    return std::nullopt;
  }
  // Named by the first holder that is not our engine.
  auto other = std::find_if(holders->begin(), holders->end(),
                            [&](std::uint32_t pid) { return !ours || pid != ours->pid; });
  const auto pid = other != holders->end() ? *other : holders->front();
  if (const auto start = start_of_(pid)) foreign_ = Holder{pid, *start};
  return held_by(pid);
}

}  // namespace qs::sidecar
