#pragma once
// get_state's reply: everything the main page draws itself from at start.
#include <functional>

#include "chatgpt/chatgpt_status.hpp"
#include "core/json.hpp"
#include "settings/app_settings.hpp"
#include "settings/rank.hpp"
#include "state/backend.hpp"

namespace qs::commands {

struct StateReply {
  settings::AppSettings settings;
  json::OrderedJson sidecar;  // the engine status in its own JSON form
  chatgpt::ChatGptStatus chatgpt;
  settings::RankProgress rank;
  bool needs_accessibility = false;      // "needsAccessibility"
  bool launch_at_login_supported = false;  // "launchAtLoginSupported"
};

// Keys in field order: settings, sidecar, chatgpt, rank, needsAccessibility,
// launchAtLoginSupported; each nested record in its own JSON form.
json::OrderedJson to_json(const StateReply& reply);

// The engine supervisor's current status, as JSON.
using SidecarStatusReader = std::function<json::OrderedJson()>;

// Settings snapshot and rank, then the engine status, then a fresh ChatGPT
// probe, then the platform's two answers. Settings and engine status are
// those of before the probe.
StateReply get_state(const state::Backend& backend, const SidecarStatusReader& sidecar_status);

}  // namespace qs::commands
