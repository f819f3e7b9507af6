#pragma once
// The persisted settings record: the user's switches and the engine's three
// counters. Every JSON form writes the keys in declaration order.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace qs::settings {

struct AppSettings {
  bool enabled = true;             // "enabled": the Protect switch
  bool review = true;              // "review"
  bool remember = true;            // "remember"
  bool reveal_in_bubbles = false;  // "revealInBubbles": kept as read, never changed here
  bool launch_at_login = true;     // "launchAtLogin"
  bool told_tray = false;          // "toldTray": the still-in-the-tray notice was shown
  std::uint32_t total_redacted = 0;  // "totalRedacted": kept by the engine
  std::uint32_t total_unvelmed = 0;  // "totalUnvelmed": kept by the engine
  std::uint32_t total_prompts = 0;   // "totalPrompts": kept by the engine

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// nlohmann's hook, so a record can sit inside a larger reply: `reply["settings"] = snapshot`.
void to_json(json::OrderedJson& out, const AppSettings& settings);

// The record from a parsed value (object or array form). Any wrong value
// rejects the whole record.
Result<AppSettings> app_settings_from_json(const json::Json& value);

// The record from a JSON text, with the strict parser's rules.
Result<AppSettings> parse_app_settings(std::string_view text);

// No whitespace: the form inside the get_state reply.
std::string settings_compact_json(const AppSettings& settings);
// The layout of settings.json.
std::string settings_pretty_json(const AppSettings& settings);

}  // namespace qs::settings
