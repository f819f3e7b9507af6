/*
 * Turns the JSON bodies fetched by the probes into small structs. Each parser goes through the
 * same stages: strict parse, opening a record with the keys it cares about, then reading typed
 * fields. A failure at any stage gives nullopt, which the probes treat as a negative answer.
 * Nothing is kept between calls.
 */
#include "chatgpt/replies.hpp"

#include "core/json.hpp"

namespace qs::chatgpt {
namespace {

// A text field: missing gives "", anything but a string makes the record unreadable.
bool read_text(const json::RecordReader& record, std::string_view field, std::string& out) {
  const auto* value = record.find(field);
  // `out` is left untouched, so the caller's default, an empty string, stands.
  if (!value) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

}  // namespace

std::optional<std::vector<CdpTarget>> parse_cdp_targets(std::string_view body) {
  const auto value = json::parse_strict(body);
  // An empty array is still readable and gives an empty vector, not nullopt.
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<CdpTarget> targets;
  targets.reserve(value->size());
  for (const auto& element : *value) {
    const auto record = json::RecordReader::open(element, "CdpTarget", {"type", "url"});
    // One unreadable element discards the whole list, even if ChatGPT's page was among the others.
    if (!record) return std::nullopt;
    CdpTarget target;
    if (!read_text(*record, "type", target.type) || !read_text(*record, "url", target.url)) return std::nullopt;
    targets.push_back(std::move(target));
  }
  return targets;
}

std::optional<SidecarHealth> parse_sidecar_health(std::string_view body) {
  const auto value = json::parse_strict(body);
  if (!value) return std::nullopt;
  const auto record = json::RecordReader::open(*value, "SidecarHealth", {"ready"});
  if (!record) return std::nullopt;
  const auto ready = record->read_bool("ready", false);
  if (!ready) return std::nullopt;
  return SidecarHealth{*ready};
}

std::optional<CdpStatus> parse_cdp_status(std::string_view body) {
  const auto value = json::parse_strict(body);
  if (!value) return std::nullopt;
  const auto record = json::RecordReader::open(*value, "CdpStatus", {"connected", "injectVersion"});
  if (!record) return std::nullopt;
  const auto connected = record->read_bool("connected", false);
  if (!connected) return std::nullopt;
  CdpStatus status{*connected, std::nullopt};
  // The version is kept as raw JSON of whatever type, since sidecar_connected asks only whether it
  // is present.
  if (const auto* version = record->find("injectVersion"); version && !version->is_null())
    status.inject_version = *version;
  return status;
}

bool is_chatgpt_page(const CdpTarget& target) { return target.type == "page" && target.url.starts_with("app://"); }

}  // namespace qs::chatgpt
