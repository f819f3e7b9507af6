#pragma once
// The single entry through which the pages reach the program: eighteen
// command names, matched whole and byte for byte. Six answer at once on the
// thread that delivered the call (quit, open_url, request_pro, send_feedback,
// set_launch_at_login, grant_accessibility); the rest run as tasks on the
// shared runtime and answer when they finish. Replies are JSON values;
// errors are JSON strings.
#include <cstdint>

#include "commands/sidecar_request.hpp"
#include "framework/invoke.hpp"

namespace qs::commands {

struct CommandOptions {
  std::uint16_t engine_port = ENGINE_PORT;
};

// The program's handler. Answers false for any other name (the framework
// then answers "Command {} not found").
bool invoke_handler(fw::Invoke& call);

// The same handler talking to the engine on another port.
fw::InvokeHandler make_invoke_handler(CommandOptions options);

}  // namespace qs::commands
