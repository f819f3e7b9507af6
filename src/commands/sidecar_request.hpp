#pragma once
// The program's HTTP calls to the PII engine on 127.0.0.1: the page requests
// it forwards, and the push of the three protection switches. Each call uses
// a new client with one total time-out; nothing is logged or retried.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "net/endpoint.hpp"

namespace qs::state { struct Backend; }

namespace qs::commands {

inline constexpr std::uint16_t ENGINE_PORT = 8787;
inline constexpr std::chrono::milliseconds CDP_CONFIG_TIMEOUT{1500};
// The engine's data handed on to the page, and its answer to the switch
// push, are bounded: a larger reply fails the request.
inline constexpr std::size_t FORWARDED_MAX_BODY = 16 * 1024 * 1024;
inline constexpr std::size_t CDP_CONFIG_MAX_BODY = 1024 * 1024;

enum class Method { Get, Post };

// Asked once the connection to the engine port is open, before anything is
// sent: nullopt lets the request go, a text says why nothing may be sent.
using EngineCheck = std::function<std::optional<std::string>(const net::ConnectionEnds&)>;

// Only the engine process the backend's supervisor started may receive
// anything; without a supervisor nothing is sent.
EngineCheck engine_check_of(const state::Backend* backend);

// One exchange with the engine at "http://127.0.0.1:{port}{path}". A GET
// carries no body; a POST carries the body, or {} when there is none. Gives
// the reply's JSON for a 2xx status, otherwise the error text the page shows:
// "Quillshade is still starting ({})" when no reply head arrived, the
// client's text alone when the body failed (a body over 16 MiB included),
// the engine's string `error`, or "request failed". With a check, a
// connection it refuses sends nothing and gives "not sent to the engine: "
// followed by its reason.
Result<json::Json> sidecar_request(Method method, std::string_view path, const std::optional<json::Json>& body,
                                   std::chrono::milliseconds timeout, std::uint16_t port = ENGINE_PORT,
                                   const EngineCheck& check = {});

// Posts {"enabled","remember","review"} from the settings snapshot to
// "/cdp-config" and waits for the outcome, which it ignores. Sent only to
// the engine the backend's supervisor started.
void push_cdp_config(const state::Backend& backend, std::uint16_t port = ENGINE_PORT,
                     std::chrono::milliseconds timeout = CDP_CONFIG_TIMEOUT);

// The reply text as JSON: one value with blanks around it allowed; anything
// else, an empty text included, becomes {"error": text}. Repeated keys keep
// the last value.
json::Json reply_value(std::string_view text);

}  // namespace qs::commands
