#pragma once
// When a process started, as the system counts it: with the process id it
// tells one process from a later one that was given the same id.
#include <cstdint>
#include <optional>

namespace qs::sidecar {

// nullopt when the process is gone or cannot be looked at.
std::optional<std::uint64_t> process_start(std::uint32_t pid);

}  // namespace qs::sidecar
