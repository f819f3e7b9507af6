/*
 * Turns reply bodies into structs and counters into event JSON. Both readers parse, open the
 * record and read its fields; any failed step gives nullopt, never a half-filled struct.
 */
#include "sidecar/engine_replies.hpp"

namespace qs::sidecar {

std::optional<Health> read_health(std::string_view body) {
  const auto value = json::parse_strict(body);
  if (!value) return std::nullopt;
  const auto record = json::RecordReader::open(*value, "Health", {"ready", "loading", "error"});
  if (!record) return std::nullopt;
  const auto ready = record->read_bool("ready", false);
  const auto loading = record->read_bool("loading", false);
  auto error = record->read_optional_string("error");
  // These ask whether each read worked, not what it gave; error wraps a second optional, so an
  // absent error passes.
  if (!ready || !loading || !error) return std::nullopt;
  return Health{*ready, *loading, std::move(*error)};
}

std::optional<CdpStatus> read_cdp_status(std::string_view body) {
  const auto value = json::parse_strict(body);
  if (!value) return std::nullopt;
  const auto record = json::RecordReader::open(*value, "CdpStatus", {"connected"});
  if (!record) return std::nullopt;
  const auto connected = record->read_bool("connected", false);
  // {"connected": false} passes and gives CdpStatus{false}, on which the monitor posts the start
  // request.
  if (!connected) return std::nullopt;
  return CdpStatus{*connected};
}

void to_json(json::OrderedJson& out, const StatsEvent& event) {
  out = json::OrderedJson::object();
  out["velmed"] = event.velmed;
  out["unvelmed"] = event.unvelmed;
  out["prompts"] = event.prompts;
  out["rank"] = event.rank;
}

}  // namespace qs::sidecar
