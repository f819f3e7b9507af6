#pragma once
// The system's own programs (tasklist, taskkill, PowerShell), each run with a
// time limit: when the service behind one is stuck, the tool and everything
// it started are ended, a warning names the tool and its limit, and the call
// counts as failed, as a tool that cannot be started does.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace qs::platform {

// nullopt when the tool could not be started or ran over its limit.
std::optional<Completed> run_system_tool(SpawnOptions options, std::chrono::milliseconds limit);

// "5 s", or "300 ms" for a limit of no whole seconds.
std::string limit_text(std::chrono::milliseconds limit);

}  // namespace qs::platform
