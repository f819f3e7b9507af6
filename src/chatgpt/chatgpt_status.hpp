#pragma once
// The ChatGPT app's status as the pages see it: the "chatgpt-status" payload,
// the `chatgpt` member of get_state and the reply of refresh_chatgpt.
#include <string>

#include <nlohmann/json.hpp>

namespace qs::chatgpt {

struct ChatGptStatus {
  bool installed = false;   // installed, or running
  bool running = false;     // a ChatGPT process runs
  bool cdp_ready = false;   // ChatGPT's page answers on the debugging port
  bool port_blocked = false;

  friend bool operator==(const ChatGptStatus&, const ChatGptStatus&) = default;
};

// Keys in field order: installed, running, cdpReady, portBlocked.
nlohmann::ordered_json to_json(const ChatGptStatus& status);
// The same object written compactly.
std::string to_json_text(const ChatGptStatus& status);

}  // namespace qs::chatgpt
