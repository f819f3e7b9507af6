#include "commands/forwarding.hpp"

namespace qs::commands {
namespace {

Result<json::Json> forward(const EngineRoute& route, const std::optional<json::Json>& body, std::uint16_t port) {
  return sidecar_request(route.method, route.path, body, route.timeout, port);
}

}  // namespace

Result<json::Json> get_activity(std::uint16_t port) { return forward(GET_ACTIVITY, std::nullopt, port); }

Result<json::Json> model_test(const json::Json& query, std::uint16_t port) { return forward(MODEL_TEST, query, port); }

Result<json::Json> model_status(const json::Json& query, std::uint16_t port) {
  return forward(MODEL_STATUS, query, port);
}

Result<json::Json> set_entities(const json::Json& list, std::uint16_t port) {
  return forward(SET_ENTITIES, json::Json{{"list", list}}, port);
}

Result<json::Json> set_detection(const json::Json& patch, std::uint16_t port) {
  return forward(SET_DETECTION, patch, port);
}

Result<json::Json> get_desktop_features(std::uint16_t port) {
  return forward(GET_DESKTOP_FEATURES, std::nullopt, port);
}

Result<json::Json> clear_session(std::uint16_t port) { return forward(CLEAR_SESSION, std::nullopt, port); }

}  // namespace qs::commands
