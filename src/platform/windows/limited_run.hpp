#pragma once
// A child process run to its end within a time limit. It runs in a job object
// of its own: when it runs over, it and every process it started are ended.
#include <chrono>
#include <optional>

#include "core/result.hpp"
#include "platform/process.hpp"

namespace qs::platform {

// Standard input is null; output as the options say. The error when it could
// not be started; nullopt when it ran over the limit and was ended.
Result<std::optional<Completed>> run_within(SpawnOptions options, std::chrono::milliseconds limit);

}  // namespace qs::platform
