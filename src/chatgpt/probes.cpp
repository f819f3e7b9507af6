#include "chatgpt/probes.hpp"

#include <algorithm>

#include "chatgpt/replies.hpp"

namespace qs::chatgpt {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

net::Request get(std::uint16_t port, const char* path, std::size_t max_body, std::chrono::milliseconds timeout) {
  net::Request request;
  request.host = kLoopback;
  request.port = port;
  request.path = path;
  request.timeout = timeout;
  request.max_body_bytes = max_body;
  return request;
}

// The body of a GET on a local port, or nullopt on any failure. The status
// code is not looked at: only the body counts.
std::optional<std::string> get_body(std::uint16_t port, const char* path, std::size_t max_body,
                                    std::chrono::milliseconds timeout) {
  auto response = net::send(get(port, path, max_body, timeout));
  if (!response) return std::nullopt;
  return std::move(response->body);
}

// One look at the debugging port: who answered on the connection that
// carried "/json/list", and whether that list holds ChatGPT's page.
struct DebugPortLook {
  bool open = false;
  bool served_by_chatgpt = false;
  bool page = false;
};

// The look-up of who answered stays within the probe's own bound: it does
// not start after it, and one still running then gives up.
DebugPortLook look_at_debug_port(const Endpoints& endpoints, std::chrono::milliseconds bound) {
  auto tables = endpoints.tables;
  tables.deadline = std::chrono::steady_clock::now() + bound;
  if (!port_open(endpoints.debug_port)) return {};
  std::optional<std::vector<std::uint32_t>> owners;
  bool connected = false;
  auto request = get(endpoints.debug_port, "/json/list", DEBUG_ENDPOINT_MAX_BODY, endpoints.http_timeout);
  request.while_connected = [&](const net::ConnectionEnds& ends) {
    // Established: the port is open, whatever the server does next.
    connected = true;
    if (std::chrono::steady_clock::now() < *tables.deadline) owners = socket_owners::accepting_processes(ends, tables);
  };
  const auto response = net::send(request);
  // Nothing accepted the connection after all: the port has just closed.
  if (!connected) return {};

  DebugPortLook look{.open = true};
  look.served_by_chatgpt = owners && !owners->empty() && endpoints.is_chatgpt &&
                           std::all_of(owners->begin(), owners->end(), endpoints.is_chatgpt);
  if (!look.served_by_chatgpt || !response) return look;
  const auto targets = parse_cdp_targets(response->body);
  look.page = targets && std::any_of(targets->begin(), targets->end(), is_chatgpt_page);
  return look;
}

}  // namespace

bool port_open(std::uint16_t port) { return net::port_open(kLoopback, port, PORT_OPEN_TIMEOUT); }

bool chatgpt_page_on_debug_port(const Endpoints& endpoints) {
  return look_at_debug_port(endpoints, PORT_OPEN_TIMEOUT + endpoints.http_timeout).page;
}

bool debug_endpoint_alive(const Endpoints& endpoints) {
  if (!port_open(endpoints.debug_port)) return false;
  const auto body = get_body(endpoints.debug_port, "/json/version", DEBUG_ENDPOINT_MAX_BODY, endpoints.http_timeout);
  return body && body->find("webSocketDebuggerUrl") != std::string::npos;
}

bool sidecar_ready(const Endpoints& endpoints) {
  if (!port_open(endpoints.sidecar_port)) return false;
  const auto body = get_body(endpoints.sidecar_port, "/health", ENGINE_STATUS_MAX_BODY, endpoints.http_timeout);
  if (!body) return false;
  const auto health = parse_sidecar_health(*body);
  return health && health->ready;
}

bool sidecar_connected(const Endpoints& endpoints) {
  // The engine is never asked while ChatGPT shows no page.
  if (!chatgpt_page_on_debug_port(endpoints)) return false;
  if (!port_open(endpoints.sidecar_port)) return false;
  const auto body = get_body(endpoints.sidecar_port, "/cdp-status", ENGINE_STATUS_MAX_BODY, endpoints.http_timeout);
  if (!body) return false;
  const auto status = parse_cdp_status(*body);
  return status && status->connected && status->inject_version.has_value();
}

bool debug_port_foreign(const Endpoints& endpoints) {
  // The foreign test may take 0.3 s beyond the page probe's bound, for the look-up.
  const auto look = look_at_debug_port(endpoints, PORT_OPEN_TIMEOUT + endpoints.http_timeout + PORT_OPEN_TIMEOUT);
  return look.open && !look.served_by_chatgpt;
}

}  // namespace qs::chatgpt
