#pragma once
// HTTP/1.1 to local peers: a new client for every request, with one total
// time-out that covers connecting, sending, the reply's head and its body. No
// connection is shared between requests. The same socket client serves
// Windows and Linux.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "net/endpoint.hpp"

namespace qs::net {

inline constexpr std::size_t MiB = 1024 * 1024;

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string path = "/";
  std::optional<std::string> json_body;  // sent as application/json
  std::chrono::milliseconds timeout{1000};
  // A reply body larger than this fails the request: a peer that floods must
  // not grow the program without bound.
  std::size_t max_body_bytes = 1 * MiB;
  // Called at most once for an established connection, while our end of it
  // is open: as soon as the reply's first bytes have arrived, or, when none
  // arrive, just before the request gives up, also when the server has reset
  // or closed its end by then. The ends are the ones read when the connection
  // was established. Such a request does not ask the server to close the
  // connection after its reply, so the server's end is still open unless the
  // server itself ended it.
  std::function<void(const ConnectionEnds&)> while_connected;
  // Called once the connection is established, before anything is sent: a
  // text refuses the request (nothing is sent, the request fails with that
  // text); nullopt lets it go. Ends that cannot be read are refused too.
  std::function<std::optional<std::string>(const ConnectionEnds&)> before_sending;
};

struct Response {
  int status = 0;
  std::string body;  // decoded by the reply's charset (UTF-8 by default, bad bytes replaced)
};

struct HttpError {
  // Whether the failure came before the reply's head or while reading its
  // body, or before_sending refused the connection.
  enum class Stage { BeforeHead, Body, Refused };
  Stage stage = Stage::BeforeHead;
  // Names the URL and what went wrong ("... timed out" when the total time-out passed).
  std::string message;
};

std::expected<Response, HttpError> send(const Request& request);

// Whether something accepts a TCP connection within the time-out.
bool port_open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

// "http://host:port/path", as error messages name it.
std::string url_of(const Request& request);

}  // namespace qs::net
