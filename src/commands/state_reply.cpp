/*
 * Gathers what the main page shows into one StateReply and turns it into JSON. Most values come
 * from the backend's members, the engine status from a callback. OrderedJson keeps insertion
 * order, so the order of the assignments in to_json is the order of the keys.
 */
#include "commands/state_reply.hpp"

#include "chatgpt/supervisor.hpp"
#include "platform/platform.hpp"
#include "settings/settings_store.hpp"

namespace qs::commands {

json::OrderedJson to_json(const StateReply& reply) {
  json::OrderedJson out = json::OrderedJson::object();
  out["settings"] = reply.settings;
  out["sidecar"] = reply.sidecar;
  out["chatgpt"] = chatgpt::to_json(reply.chatgpt);
  out["rank"] = reply.rank;
  out["needsAccessibility"] = reply.needs_accessibility;
  out["launchAtLoginSupported"] = reply.launch_at_login_supported;
  return out;
}

StateReply get_state(const state::Backend& backend, const SidecarStatusReader& sidecar_status) {
  StateReply reply;
  reply.settings = backend.settings->settings_snapshot();
  // Uses the copy just taken, not a second read, so the rank and the total in one reply agree.
  reply.rank = settings::rank_for(reply.settings.total_redacted);
  reply.sidecar = sidecar_status();
  reply.chatgpt = backend.chatgpt->chatgpt_status_probe();
  reply.needs_accessibility = backend.platform->needs_accessibility();
  reply.launch_at_login_supported = backend.platform->launch_at_login_supported();
  return reply;
}

}  // namespace qs::commands
