// The client on top of cpp-httplib: the library does the exchange; the total
// deadline is ours, since the library only bounds single socket operations.
#include <httplib.h>

#include <atomic>

#include "net/charset.hpp"
#include "net/deadline.hpp"
#include "net/http_client.hpp"

namespace qs::net {
namespace {

constexpr std::chrono::milliseconds kBackstop{1000};

std::string describe(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
      return "could not connect";
    case httplib::Error::ConnectionTimeout:
      return "connecting timed out";
    case httplib::Error::Read:
      return "the connection closed or failed while reading";
    case httplib::Error::Write:
      return "the request could not be sent";
    default:
      return httplib::to_string(error);
  }
}

}  // namespace

std::expected<Response, HttpError> send(const Request& request) {
  const auto url = url_of(request);
  httplib::ClientImpl client(request.host, request.port);
  Deadline deadline(request.timeout, [&client] { client.stop(); });
  // The library holds its socket lock while connecting, so the connect has to
  // bound itself; reads and writes are cut by the deadline, and their own
  // limits, a little longer, are only a backstop.
  const auto budget = deadline.remaining();
  client.set_connection_timeout(budget);
  client.set_read_timeout(budget + kBackstop);
  client.set_write_timeout(budget + kBackstop);

  std::atomic<bool> head_arrived = false;
  httplib::Request outgoing;
  outgoing.method = request.method;
  outgoing.path = request.path;
  if (request.json_body) {
    outgoing.body = *request.json_body;
    outgoing.set_header("Content-Type", "application/json");
  }
  outgoing.response_handler = [&head_arrived](const httplib::Response&) {
    head_arrived = true;
    return true;
  };

  httplib::Response reply;
  auto error = httplib::Error::Success;
  const bool sent = client.send(outgoing, reply, error);
  deadline.finish();

  if (!sent || error != httplib::Error::Success) {
    const auto reason = deadline.expired() ? std::string("operation timed out") : describe(error);
    if (head_arrived) {
      return std::unexpected(HttpError{HttpError::Stage::Body, "error reading the response body from " + url + ": " + reason});
    }
    return std::unexpected(HttpError{HttpError::Stage::BeforeHead, "error sending request for url (" + url + "): " + reason});
  }
  return Response{reply.status, decode_body(reply.body, reply.get_header_value("Content-Type"))};
}

}  // namespace qs::net
