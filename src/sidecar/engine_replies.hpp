#pragma once
// The engine's JSON as the monitor reads and writes it. A reply is readable
// only in the expected shape: unknown keys are ignored, a missing key takes
// its default, and a key given twice or a value of the wrong type makes the
// whole reply unreadable (nullopt).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "settings/rank.hpp"

namespace qs::sidecar {

// GET "/health".
struct Health {
  bool ready = false;
  bool loading = false;
  std::optional<std::string> error;  // null counts as absent
};

// GET "/cdp-status".
struct CdpStatus {
  bool connected = false;
};

std::optional<Health> read_health(std::string_view body);
std::optional<CdpStatus> read_cdp_status(std::string_view body);

// The payload of "stats"; JSON keys in field order.
struct StatsEvent {
  std::uint32_t velmed = 0;
  std::uint32_t unvelmed = 0;
  std::uint32_t prompts = 0;
  settings::RankProgress rank;
};

void to_json(json::OrderedJson& out, const StatsEvent& event);

}  // namespace qs::sidecar
