/*
 * Sends page requests to the engine by pairing a fixed route with a body and passing both through
 * one helper. Nothing here inspects the data or the reply: results and errors come back as
 * sidecar_request made them.
 */
#include "commands/forwarding.hpp"

namespace qs::commands {
namespace {

// A missing body depends on the method: a GET goes out without one, while sidecar_request turns it
// into {} for a POST.
Result<json::Json> forward(const EngineRoute& route, const std::optional<json::Json>& body, std::uint16_t port,
                           const EngineCheck& check) {
  return sidecar_request(route.method, route.path, body, route.timeout, port, check);
}

}  // namespace

Result<json::Json> get_activity(std::uint16_t port, const EngineCheck& check) {
  return forward(GET_ACTIVITY, std::nullopt, port, check);
}

Result<json::Json> model_test(const json::Json& query, std::uint16_t port, const EngineCheck& check) {
  return forward(MODEL_TEST, query, port, check);
}

Result<json::Json> model_status(const json::Json& query, std::uint16_t port, const EngineCheck& check) {
  return forward(MODEL_STATUS, query, port, check);
}

// The list ["a"] goes out as {"list":["a"]}; the other calls that carry data send it unwrapped.
Result<json::Json> set_entities(const json::Json& list, std::uint16_t port, const EngineCheck& check) {
  return forward(SET_ENTITIES, json::Json{{"list", list}}, port, check);
}

Result<json::Json> set_detection(const json::Json& patch, std::uint16_t port, const EngineCheck& check) {
  return forward(SET_DETECTION, patch, port, check);
}

Result<json::Json> get_desktop_features(std::uint16_t port, const EngineCheck& check) {
  return forward(GET_DESKTOP_FEATURES, std::nullopt, port, check);
}

Result<json::Json> clear_session(std::uint16_t port, const EngineCheck& check) {
  return forward(CLEAR_SESSION, std::nullopt, port, check);
}

}  // namespace qs::commands
