#pragma once
// The seven page requests that go to the engine unchanged: each is one
// sidecar_request with its own method, path, time-out and body, and hands
// back the engine's JSON or the error text.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "commands/sidecar_request.hpp"

namespace qs::commands {

struct EngineRoute {
  Method method;
  std::string_view path;
  std::chrono::milliseconds timeout;
};

inline constexpr EngineRoute GET_ACTIVITY{Method::Get, "/activity", std::chrono::seconds(3)};
inline constexpr EngineRoute MODEL_TEST{Method::Post, "/desktop/model-test", std::chrono::seconds(200)};
inline constexpr EngineRoute MODEL_STATUS{Method::Post, "/desktop/model-status", std::chrono::seconds(8)};
inline constexpr EngineRoute SET_ENTITIES{Method::Post, "/desktop/entities", std::chrono::seconds(3)};
inline constexpr EngineRoute SET_DETECTION{Method::Post, "/desktop/detection", std::chrono::seconds(3)};
inline constexpr EngineRoute GET_DESKTOP_FEATURES{Method::Get, "/desktop/features", std::chrono::seconds(3)};
inline constexpr EngineRoute CLEAR_SESSION{Method::Post, "/session/clear", std::chrono::seconds(3)};

// Each with the check the page's road passes (see sidecar_request).
Result<json::Json> get_activity(std::uint16_t port = ENGINE_PORT, const EngineCheck& check = {});
Result<json::Json> model_test(const json::Json& query, std::uint16_t port = ENGINE_PORT, const EngineCheck& check = {});
Result<json::Json> model_status(const json::Json& query, std::uint16_t port = ENGINE_PORT,
                                const EngineCheck& check = {});
// Sends {"list": list}.
Result<json::Json> set_entities(const json::Json& list, std::uint16_t port = ENGINE_PORT, const EngineCheck& check = {});
Result<json::Json> set_detection(const json::Json& patch, std::uint16_t port = ENGINE_PORT,
                                 const EngineCheck& check = {});
Result<json::Json> get_desktop_features(std::uint16_t port = ENGINE_PORT, const EngineCheck& check = {});
// Sends {}.
Result<json::Json> clear_session(std::uint16_t port = ENGINE_PORT, const EngineCheck& check = {});

}  // namespace qs::commands
