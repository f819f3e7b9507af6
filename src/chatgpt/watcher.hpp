#pragma once
// The long-running task that keeps ChatGPT protected: every 3 seconds it looks
// at the app, restarts it through the relaunch when it runs without the engine
// attached, and tells the pages the app's status.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chatgpt/supervisor.hpp"

namespace qs::chatgpt {

// Sends an event with a JSON payload to every page. Failures are the sink's.
using EventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

inline constexpr std::string_view CHATGPT_STATUS_EVENT = "chatgpt-status";
inline constexpr auto WATCH_INTERVAL = std::chrono::seconds(3);

// The forced first relaunch, then passes forever. Never returns.
[[noreturn]] void chatgpt_watcher(EventSink sink, std::shared_ptr<ChatGptSupervisor> supervisor);

// One pass: the decisions, then the status event, then the 3-second pause.
void chatgpt_watcher_pass(const EventSink& sink, ChatGptSupervisor& supervisor);

}  // namespace qs::chatgpt
