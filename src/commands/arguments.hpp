#pragma once
// Reading one call's inputs the way the framework does for every command:
// page arguments by key with strict JSON types, and the shared Backend.
// The error texts are the ones the page receives.
#include <memory>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/invoke.hpp"
#include "state/backend.hpp"

namespace qs::commands {

// A JSON boolean.
Result<bool> read_bool(const fw::Invoke& call, std::string_view key);
// A JSON string.
Result<std::string> read_string(const fw::Invoke& call, std::string_view key);
// Any JSON value, null included.
Result<json::Json> read_value(const fw::Invoke& call, std::string_view key);

// The registered Backend, or the framework's missing-state error for the
// parameter `backend`.
Result<std::shared_ptr<state::Backend>> read_backend(const fw::Invoke& call);

}  // namespace qs::commands
