/*
 * Performs one HTTP exchange with the engine on the loopback address and turns the outcome into a
 * JSON value or an error text for the page. The caller's check travels with the request as its
 * before-sending step, and a refusal there gets its own wording. The settings push builds its
 * request the same way but supplies its own check and ignores the outcome.
 */
#include "commands/sidecar_request.hpp"

#include "net/http_client.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/supervisor.hpp"
#include "state/backend.hpp"

namespace qs::commands {
namespace {

constexpr std::string_view kEngineHost = "127.0.0.1";

net::Request engine_request(Method method, std::string_view path, std::chrono::milliseconds timeout,
                            std::uint16_t port) {
  net::Request request;
  request.method = method == Method::Get ? "GET" : "POST";
  request.host = std::string(kEngineHost);
  request.port = port;
  request.path = std::string(path);
  request.timeout = timeout;
  return request;
}

}  // namespace

EngineCheck engine_check_of(const state::Backend* backend) {
  if (!backend || !backend->sidecar)
    return [](const net::ConnectionEnds&) -> std::optional<std::string> { return "no engine of ours is running"; };
  // The check holds its own copy of the sidecar pointer and never goes back to `backend`, so
  // callers may pass a Backend pointer that is valid only during this call.
  return [sidecar = backend->sidecar](const net::ConnectionEnds& ends) { return sidecar->engine_peer_refusal(ends); };
}

// Text that is not JSON is wrapped: busy becomes {"error":"busy"}, so an error status with a
// plain-text body still reaches the page as that text.
json::Json reply_value(std::string_view text) {
  // The library would skip a byte-order mark; it is not white space.
  if (!text.starts_with("\xEF\xBB\xBF")) {
    auto parsed = json::Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) return parsed;
  }
  return json::Json{{"error", std::string(text)}};
}

Result<json::Json> sidecar_request(Method method, std::string_view path, const std::optional<json::Json>& body,
                                   std::chrono::milliseconds timeout, std::uint16_t port, const EngineCheck& check) {
  auto request = engine_request(method, path, timeout, port);
  request.max_body_bytes = FORWARDED_MAX_BODY;
  request.before_sending = check;
  if (method == Method::Post) request.json_body = json::write_compact(body.value_or(json::Json::object()));

  const auto reply = net::send(request);
  if (!reply) {
    if (reply.error().stage == net::HttpError::Stage::Refused) return fail("not sent to the engine: " + reply.error().message);
    // A failure before the reply's head is reported as the engine still starting; one at a later
    // stage keeps its bare message.
    if (reply.error().stage == net::HttpError::Stage::BeforeHead) {
      return fail("Quillshade is still starting (" + reply.error().message + ")");
    }
    return fail(reply.error().message);
  }

  auto value = reply_value(reply->body);
  // Any 2xx reply is a success whatever its body holds, even an object with an "error" key.
  if (reply->status >= 200 && reply->status <= 299) return value;
  if (value.is_object()) {
    // Status 503 with {"error":"busy"} fails with "busy"; an "error" that is not a string falls
    // through to the general text.
    const auto error = value.find("error");
    if (error != value.end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail("request failed");
}

// The outcome is dropped, so callers cannot tell whether the engine took the switches.
void push_cdp_config(const state::Backend& backend, std::uint16_t port, std::chrono::milliseconds timeout) {
  // All three switches come from one snapshot, not from separate reads of the store.
  const auto settings = backend.settings->settings_snapshot();
  // Sorted keys: enabled, remember, review.
  const json::Json switches = {
      {"enabled", settings.enabled}, {"remember", settings.remember}, {"review", settings.review}};
  auto request = engine_request(Method::Post, "/cdp-config", timeout, port);
  request.max_body_bytes = CDP_CONFIG_MAX_BODY;
  request.json_body = json::write_compact(switches);
  request.before_sending = engine_check_of(&backend);
  (void)net::send(request);
}

}  // namespace qs::commands
