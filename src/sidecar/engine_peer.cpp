/*
 * Words a refusal when a connection's server end is held by a process outside our engine's tree.
 * accepting looks the holders up through the injected function, refusal judges the list it is
 * given, and neither keeps state between calls.
 */
#include "sidecar/engine_peer.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qs::sidecar {

EnginePeer::EnginePeer(std::uint16_t port, AcceptingProcesses accepting_processes)
    : port_(port), accepting_processes_(std::move(accepting_processes)) {}

std::string EnginePeer::held_by(std::optional<std::uint32_t> pid) const {
  if (!pid) return fmt::format("port {} is held by another program", port_);
  return fmt::format("port {} is held by another program (pid {})", port_, *pid);
}

std::optional<std::vector<std::uint32_t>> EnginePeer::accepting(const net::ConnectionEnds& ends) const {
  return accepting_processes_(ends);
}

std::optional<std::string> EnginePeer::refusal(const std::optional<std::vector<std::uint32_t>>& holders,
                                               const OurEngineTree& ours) const {
  // An empty list must stop here: all_of is true for an empty range and would allow sending with
  // no known holder.
  if (!holders || holders->empty()) return held_by(std::nullopt);
  const auto is_ours = [&](std::uint32_t pid) { return ours && ours(pid); };
  // One holder outside the tree is enough: whatever is sent, it can read.
  if (std::all_of(holders->begin(), holders->end(), is_ours)) return std::nullopt;
  const auto other = std::find_if_not(holders->begin(), holders->end(), is_ours);
  return held_by(*other);
}

}  // namespace qs::sidecar
