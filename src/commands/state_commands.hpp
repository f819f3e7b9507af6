#pragma once
// The commands that read or change the shared state: the three protection
// switches, start with Windows, the accessibility request, the ChatGPT
// refresh and the state the page draws itself from.
#include <cstdint>
#include <memory>

#include "chatgpt/chatgpt_status.hpp"
#include "commands/sidecar_request.hpp"
#include "state/backend.hpp"

namespace qs::fw { class Runtime; }

namespace qs::commands {

// Saves the switch, then waits for the push of all three switches to the
// engine (its outcome ignored) before answering null.
void set_protect(bool enabled, const state::Backend& backend, std::uint16_t engine_port = ENGINE_PORT);
void set_review(bool enabled, const state::Backend& backend, std::uint16_t engine_port = ENGINE_PORT);
void set_remember(bool enabled, const state::Backend& backend, std::uint16_t engine_port = ENGINE_PORT);

// Saves launchAtLogin, then applies it; failures are the store's and the platform's to log.
void set_launch_at_login(bool enabled, const state::Backend& backend);
void grant_accessibility(const state::Backend& backend);

// Looks at ChatGPT afresh (install cache cleared first). When the app is
// there but its page is not reachable, a relaunch starts in the background;
// the answer is the status from before it.
chatgpt::ChatGptStatus refresh_chatgpt(const state::Backend& backend, fw::Runtime& runtime);

// Restarts ChatGPT with the debugging port if the relaunch's guards allow it.
void relaunch_task(std::shared_ptr<chatgpt::ChatGptSupervisor> supervisor);

}  // namespace qs::commands
