#include "chatgpt/probes.hpp"

#include "chatgpt/replies.hpp"
#include "net/http_client.hpp"

namespace qs::chatgpt {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

// The body of a GET on a local port, or nullopt on any failure. The status
// code is not looked at: only the body counts.
std::optional<std::string> get_body(std::uint16_t port, const char* path) {
  net::Request request;
  request.host = kLoopback;
  request.port = port;
  request.path = path;
  request.timeout = PROBE_HTTP_TIMEOUT;
  auto response = net::send(request);
  if (!response) return std::nullopt;
  return std::move(response->body);
}

}  // namespace

bool port_open(std::uint16_t port) { return net::port_open(kLoopback, port, PORT_OPEN_TIMEOUT); }

bool chatgpt_page_on_debug_port(const Endpoints& endpoints) {
  if (!port_open(endpoints.debug_port)) return false;
  // A page served by anyone but ChatGPT is not ChatGPT's page.
  if (!listener_belongs_to(endpoints.debug_port, endpoints.chatgpt_image)) return false;
  const auto body = get_body(endpoints.debug_port, "/json/list");
  if (!body) return false;
  const auto targets = parse_cdp_targets(*body);
  if (!targets) return false;
  for (const auto& target : *targets)
    if (is_chatgpt_page(target)) return true;
  return false;
}

bool debug_endpoint_alive(const Endpoints& endpoints) {
  if (!port_open(endpoints.debug_port)) return false;
  const auto body = get_body(endpoints.debug_port, "/json/version");
  return body && body->find("webSocketDebuggerUrl") != std::string::npos;
}

bool sidecar_ready(const Endpoints& endpoints) {
  if (!port_open(endpoints.sidecar_port)) return false;
  const auto body = get_body(endpoints.sidecar_port, "/health");
  if (!body) return false;
  const auto health = parse_sidecar_health(*body);
  return health && health->ready;
}

bool sidecar_connected(const Endpoints& endpoints) {
  // The engine is never asked while ChatGPT shows no page.
  if (!chatgpt_page_on_debug_port(endpoints)) return false;
  if (!port_open(endpoints.sidecar_port)) return false;
  const auto body = get_body(endpoints.sidecar_port, "/cdp-status");
  if (!body) return false;
  const auto status = parse_cdp_status(*body);
  return status && status->connected && status->inject_version.has_value();
}

bool debug_port_foreign(const Endpoints& endpoints) {
  if (!port_open(endpoints.debug_port)) return false;
  return !chatgpt_page_on_debug_port(endpoints);
}

}  // namespace qs::chatgpt
