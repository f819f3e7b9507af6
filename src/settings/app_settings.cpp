/*
 * Converts the settings record to and from JSON. Reading runs text through the strict parser, then
 * through a record reader given the nine keys, then through two tables that pair a key with a
 * struct member; the first error ends the read and is passed up. Writing starts from to_json,
 * which both text forms share. A new field has to be added to to_json, to the key list and to one
 * of the tables.
 */
#include "settings/app_settings.hpp"

namespace qs::settings {

void to_json(json::OrderedJson& out, const AppSettings& settings) {
  out = json::OrderedJson::object();
  out["enabled"] = settings.enabled;
  out["review"] = settings.review;
  out["remember"] = settings.remember;
  out["revealInBubbles"] = settings.reveal_in_bubbles;
  out["launchAtLogin"] = settings.launch_at_login;
  out["toldTray"] = settings.told_tray;
  out["totalRedacted"] = settings.total_redacted;
  out["totalUnvelmed"] = settings.total_unvelmed;
  out["totalPrompts"] = settings.total_prompts;
}

Result<AppSettings> app_settings_from_json(const json::Json& value) {
  auto reader = json::RecordReader::open(value, "AppSettings",
                                         {"enabled", "review", "remember", "revealInBubbles", "launchAtLogin",
                                          "toldTray", "totalRedacted", "totalUnvelmed", "totalPrompts"});
  if (!reader) return fail(reader.error());

  // Passed to the reader with each key, so the values come from the struct's own initialisers:
  // true goes along with "enabled", false with "toldTray".
  const AppSettings defaults;
  AppSettings settings;
  // Pointers to members let one loop fill all the switches. The counters need a table of their own
  // because a member pointer carries its field's type.
  const struct {
    std::string_view key;
    bool AppSettings::*field;
  } switches[] = {
      {"enabled", &AppSettings::enabled},
      {"review", &AppSettings::review},
      {"remember", &AppSettings::remember},
      {"revealInBubbles", &AppSettings::reveal_in_bubbles},
      {"launchAtLogin", &AppSettings::launch_at_login},
      {"toldTray", &AppSettings::told_tray},
  };
  for (const auto& [key, field] : switches) {
    auto read = reader->read_bool(key, defaults.*field);
    if (!read) return fail(read.error());
    settings.*field = *read;
  }
  const struct {
    std::string_view key;
    std::uint32_t AppSettings::*field;
  } counters[] = {
      {"totalRedacted", &AppSettings::total_redacted},
      {"totalUnvelmed", &AppSettings::total_unvelmed},
      {"totalPrompts", &AppSettings::total_prompts},
  };
  for (const auto& [key, field] : counters) {
    auto read = reader->read_u32(key, defaults.*field);
    if (!read) return fail(read.error());
    settings.*field = *read;
  }
  return settings;
}

Result<AppSettings> parse_app_settings(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return fail(value.error());
  return app_settings_from_json(*value);
}

std::string settings_compact_json(const AppSettings& settings) {
  // Building the ordered value from the record calls to_json above.
  return json::write_compact(json::OrderedJson(settings));
}

std::string settings_pretty_json(const AppSettings& settings) {
  return json::write_pretty(json::OrderedJson(settings));
}

}  // namespace qs::settings
