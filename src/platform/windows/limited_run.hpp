#pragma once
// A child process run to its end within a time limit. It runs in a job object
// of its own: when it runs over, it and every process it started are ended.
#include <chrono>
#include <cstddef>
#include <optional>

#include "core/result.hpp"
#include "platform/process.hpp"

namespace qs::platform {

// What is kept of each captured output stream; the rest is read and dropped.
inline constexpr std::size_t kToolOutputKept = 1024 * 1024;

// Standard input is null; output as the options say. The limit counts from
// the call, the tool's start included. The error when it could not be
// started; nullopt when it ran over the limit and was ended (without
// waiting for its end).
Result<std::optional<Completed>> run_within(SpawnOptions options, std::chrono::milliseconds limit);

}  // namespace qs::platform
