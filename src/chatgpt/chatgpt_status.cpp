/*
 * Writes the status as JSON for the pages; ordered_json keeps insertion order, so the order of the
 * assignments fixes the order of the keys.
 */
#include "chatgpt/chatgpt_status.hpp"

namespace qs::chatgpt {

nlohmann::ordered_json to_json(const ChatGptStatus& status) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["installed"] = status.installed;
  json["running"] = status.running;
  json["cdpReady"] = status.cdp_ready;
  json["portBlocked"] = status.port_blocked;
  return json;
}

std::string to_json_text(const ChatGptStatus& status) { return to_json(status).dump(); }

}  // namespace qs::chatgpt
