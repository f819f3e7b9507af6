#pragma once
// Fresh looks at ChatGPT's debugging port and at the engine. Every probe
// answers a plain boolean: whatever fails along the way (a closed or slow
// port, an HTTP failure, a reply that cannot be read) counts as false, and
// nothing is logged. Each HTTP exchange uses a client of its own with a 1 s
// total time-out (the endpoints' `http_timeout`); each is preceded by a
// 300 ms TCP test of the port.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "net/http_client.hpp"
#include "socket_owners/connection_owner.hpp"

namespace qs::chatgpt {

inline constexpr std::uint16_t DEBUG_PORT = 9222;
inline constexpr std::uint16_t SIDECAR_PORT = 8787;
inline constexpr auto PORT_OPEN_TIMEOUT = std::chrono::milliseconds(300);
inline constexpr auto PROBE_HTTP_TIMEOUT = std::chrono::milliseconds(1000);
// Reply bodies beyond these fail the probe.
inline constexpr std::size_t DEBUG_ENDPOINT_MAX_BODY = 4 * net::MiB;
inline constexpr std::size_t ENGINE_STATUS_MAX_BODY = 1 * net::MiB;

// Whether a process is ChatGPT, judged by its executable file.
using ChatGptIdentity = std::function<bool(std::uint32_t pid)>;

// Where the probes look, and how they tell ChatGPT from another program.
struct Endpoints {
  std::uint16_t debug_port = DEBUG_PORT;
  std::uint16_t sidecar_port = SIDECAR_PORT;
  // Without one, no process counts as ChatGPT.
  ChatGptIdentity is_chatgpt;
  socket_owners::OwnerTables tables;
  // The total time of each HTTP exchange: connecting, sending, waiting and reading the body.
  std::chrono::milliseconds http_timeout = PROBE_HTTP_TIMEOUT;
};

// A TCP connection to 127.0.0.1 on the port is established within 300 ms.
bool port_open(std::uint16_t port);

// ChatGPT's own page ("page", "app://...") is listed on the debugging port,
// and the process that answered is ChatGPT itself.
bool chatgpt_page_on_debug_port(const Endpoints& endpoints);
// Whatever serves the debugging port is a live debugging endpoint.
bool debug_endpoint_alive(const Endpoints& endpoints);
// The engine's "/health" says ready.
bool sidecar_ready(const Endpoints& endpoints);
// The engine is attached to ChatGPT's page and has put its script in place.
bool sidecar_connected(const Endpoints& endpoints);
// The process that answered on the open debugging port is not ChatGPT, or
// cannot be told. ChatGPT answering slowly or without a page is not foreign.
bool debug_port_foreign(const Endpoints& endpoints);

}  // namespace qs::chatgpt
