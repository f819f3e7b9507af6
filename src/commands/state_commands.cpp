/*
 * Carries out the page's commands on the shared backend. The three switches write the settings
 * store before pushing to the engine, because the push takes its values from the settings snapshot
 * and would otherwise send the old ones. The ChatGPT refresh answers from a single probe and
 * leaves any relaunch to a background task.
 */
#include "commands/state_commands.hpp"

#include "chatgpt/supervisor.hpp"
#include "framework/runtime.hpp"
#include "platform/platform.hpp"
#include "settings/settings_store.hpp"

namespace qs::commands {

void set_protect(bool enabled, const state::Backend& backend, std::uint16_t engine_port) {
  backend.settings->settings_set_enabled(enabled);
  push_cdp_config(backend, engine_port);
}

void set_review(bool enabled, const state::Backend& backend, std::uint16_t engine_port) {
  backend.settings->settings_set_review(enabled);
  push_cdp_config(backend, engine_port);
}

void set_remember(bool enabled, const state::Backend& backend, std::uint16_t engine_port) {
  backend.settings->settings_set_remember(enabled);
  push_cdp_config(backend, engine_port);
}

void set_launch_at_login(bool enabled, const state::Backend& backend) {
  backend.settings->settings_set_launch_at_login(enabled);
  backend.platform->apply_launch_at_login(enabled);
}

void grant_accessibility(const state::Backend& backend) { backend.platform->request_accessibility(); }

chatgpt::ChatGptStatus refresh_chatgpt(const state::Backend& backend, fw::Runtime& runtime) {
  backend.platform->invalidate_install_cache();
  const auto status = backend.chatgpt->chatgpt_status_probe();
  if ((status.installed || status.running) && !status.cdp_ready) {
    // The task holds its own shared_ptr, so the supervisor stays alive even if the backend lets go
    // of it first.
    runtime.spawn([supervisor = backend.chatgpt]() mutable { relaunch_task(std::move(supervisor)); });
  }
  return status;
}

void relaunch_task(std::shared_ptr<chatgpt::ChatGptSupervisor> supervisor) {
  supervisor->relaunch_with_debug_port(true);
}

}  // namespace qs::commands
