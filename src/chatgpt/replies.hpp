#pragma once
// The three JSON replies the ChatGPT probes read. A reply is readable only
// when it has the expected shape: unknown keys are ignored, a missing key takes
// its default, and a key given twice or a field of the wrong type makes the
// whole reply unreadable (nullopt).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qs::chatgpt {

// One element of the debugging port's "/json/list".
struct CdpTarget {
  std::string type;
  std::string url;
};

// The engine's "/health" as the probes read it.
struct SidecarHealth {
  bool ready = false;
};

// The engine's "/cdp-status" as the probes read it.
struct CdpStatus {
  bool connected = false;
  std::optional<nlohmann::json> inject_version;  // a JSON null counts as absent
};

std::optional<std::vector<CdpTarget>> parse_cdp_targets(std::string_view body);
std::optional<SidecarHealth> parse_sidecar_health(std::string_view body);
std::optional<CdpStatus> parse_cdp_status(std::string_view body);

// ChatGPT's own page: a target of type "page" whose address begins "app://".
bool is_chatgpt_page(const CdpTarget& target);

}  // namespace qs::chatgpt
