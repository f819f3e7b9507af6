// A plain HTTP/1.1 exchange over one socket. Every wait is bounded by the
// request's deadline, so the total time-out holds however the peer behaves,
// and every part of the reply is bounded in size, so a peer that floods
// fails the request instead of growing the program.
#include <charconv>
#include <optional>

#include "net/charset.hpp"
#include "net/http_client.hpp"
#include "net/http_head.hpp"
#include "net/socket.hpp"

namespace qs::net {
namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;

class Exchange {
 public:
  // Both ends are read as soon as the connection is established: a peer
  // that then resets it takes the kernel's record of them away.
  Exchange(TcpStream stream, Clock::time_point deadline, const std::function<void(const ConnectionEnds&)>& hook)
      : stream_(std::move(stream)), deadline_(deadline), hook_(hook) {
    if (hook_) {
      if (auto ends = stream_.ends()) ends_ = *ends;
    }
  }

  std::expected<void, SocketFailure> write(std::string_view bytes) { return stream_.write_all(bytes, deadline_); }

  // Reads what comes next into the buffer; zero bytes means the peer closed.
  std::expected<std::size_t, SocketFailure> read_more() {
    auto read = stream_.read_some(buffer_, deadline_);
    if (read && *read > 0) notify_once();
    return read;
  }

  // Reads until the buffer holds at least `size` bytes; false when the peer closed first.
  std::expected<bool, SocketFailure> fill_to(std::size_t size) {
    while (buffer_.size() < size) {
      auto read = read_more();
      if (!read) return std::unexpected(read.error());
      if (*read == 0) return false;
    }
    return true;
  }

  // Reads until the delimiter is in the buffer; npos when the peer closed or
  // the buffer grew past the limit first.
  std::expected<std::size_t, SocketFailure> find(std::string_view delimiter, std::size_t limit) {
    for (;;) {
      const auto at = buffer_.find(delimiter);
      if (at != std::string::npos) return at;
      if (buffer_.size() > limit) return std::string::npos;
      auto read = read_more();
      if (!read) return std::unexpected(read.error());
      if (*read == 0) return std::string::npos;
    }
  }

  // Reads until the peer closes; false when the buffer grew past the limit first.
  std::expected<bool, SocketFailure> read_to_end(std::size_t limit) {
    for (;;) {
      if (buffer_.size() > limit) return false;
      auto read = read_more();
      if (!read) return std::unexpected(read.error());
      if (*read == 0) return true;
    }
  }

  // Hands the connection's ends to the hook, once, while our end is open,
  // even when the peer has reset or closed its end meanwhile.
  void notify_once() {
    if (notified_ || !hook_ || !ends_) return;
    notified_ = true;
    hook_(*ends_);
  }

  std::string& buffer() { return buffer_; }

 private:
  TcpStream stream_;
  Clock::time_point deadline_;
  const std::function<void(const ConnectionEnds&)>& hook_;
  std::optional<ConnectionEnds> ends_;
  bool notified_ = false;
  std::string buffer_;
};

std::string too_large(std::string_view what, std::size_t limit) {
  return "the reply's " + std::string(what) + " is larger than " + std::to_string(limit) + " bytes";
}

// The body after the head, by whichever framing the head announced.
std::expected<std::string, std::string> read_body(Exchange& exchange, const ReplyHead& head, std::size_t limit) {
  const std::string closed_early = "the connection closed before the body was complete";
  if (head.status == 204 || head.status == 304) return std::string();
  if (head.chunked) {
    std::string body;
    for (;;) {
      auto line_end = exchange.find("\r\n", kMaxHeadBytes);
      if (!line_end) return std::unexpected(line_end.error().reason);
      if (*line_end == std::string::npos) return std::unexpected(closed_early);
      auto& buffer = exchange.buffer();
      std::string_view size_text(buffer.data(), *line_end);
      size_text = size_text.substr(0, size_text.find(';'));
      while (!size_text.empty() && (size_text.back() == ' ' || size_text.back() == '\t')) size_text.remove_suffix(1);
      while (!size_text.empty() && (size_text.front() == ' ' || size_text.front() == '\t')) size_text.remove_prefix(1);
      std::size_t size = 0;
      if (std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16).ec != std::errc{})
        return std::unexpected("the reply's chunked body is malformed");
      buffer.erase(0, *line_end + 2);
      if (size == 0) return body;
      if (size > limit - body.size()) return std::unexpected(too_large("body", limit));
      auto filled = exchange.fill_to(size + 2);
      if (!filled) return std::unexpected(filled.error().reason);
      if (!*filled) return std::unexpected(closed_early);
      body.append(exchange.buffer(), 0, size);
      exchange.buffer().erase(0, size + 2);
    }
  }
  if (head.content_length) {
    if (*head.content_length > limit) return std::unexpected(too_large("body", limit));
    auto filled = exchange.fill_to(*head.content_length);
    if (!filled) return std::unexpected(filled.error().reason);
    if (!*filled) return std::unexpected(closed_early);
    return exchange.buffer().substr(0, *head.content_length);
  }
  auto ended = exchange.read_to_end(limit);
  if (!ended) return std::unexpected(ended.error().reason);
  if (!*ended) return std::unexpected(too_large("body", limit));
  return std::move(exchange.buffer());
}

std::expected<Response, HttpError> exchange_reply(Exchange& exchange, const Request& request, const std::string& url) {
  const auto before_head = [&url](const std::string& reason) {
    return std::unexpected(HttpError{HttpError::Stage::BeforeHead, "error sending request for url (" + url + "): " + reason});
  };
  const auto in_body = [&url](const std::string& reason) {
    return std::unexpected(HttpError{HttpError::Stage::Body, "error reading the response body from " + url + ": " + reason});
  };

  std::string outgoing = request.method + " " + request.path + " HTTP/1.1\r\nHost: " + request.host + ":" +
                         std::to_string(request.port) + "\r\nAccept: */*\r\n";
  // A request that looks at the server's end of the connection keeps it open.
  if (!request.while_connected) outgoing += "Connection: close\r\n";
  if (request.json_body) {
    outgoing += "Content-Type: application/json\r\nContent-Length: " + std::to_string(request.json_body->size()) + "\r\n";
  }
  outgoing += "\r\n";
  if (request.json_body) outgoing += *request.json_body;
  if (auto written = exchange.write(outgoing); !written) return before_head(written.error().reason);

  ReplyHead head;
  for (;;) {
    auto head_end = exchange.find("\r\n\r\n", kMaxHeadBytes);
    if (!head_end) return before_head(head_end.error().reason);
    if (*head_end == std::string::npos) {
      if (exchange.buffer().size() > kMaxHeadBytes) return before_head(too_large("head", kMaxHeadBytes));
      return before_head("the connection closed before the reply's head arrived");
    }
    auto parsed = parse_reply_head(std::string_view(exchange.buffer()).substr(0, *head_end + 2));
    if (!parsed) return before_head("the reply was not valid HTTP");
    exchange.buffer().erase(0, *head_end + 4);
    head = *parsed;
    // Interim replies (100 Continue) come before the real one.
    if (head.status < 100 || head.status >= 200) break;
  }

  auto body = read_body(exchange, head, request.max_body_bytes);
  if (!body) return in_body(body.error());
  return Response{head.status, decode_body(*body, head.content_type)};
}

}  // namespace

std::expected<Response, HttpError> send(const Request& request) {
  const auto url = url_of(request);
  const auto deadline = Clock::now() + request.timeout;
  auto stream = TcpStream::connect(request.host, request.port, deadline);
  if (!stream) {
    return std::unexpected(
        HttpError{HttpError::Stage::BeforeHead, "error sending request for url (" + url + "): " + stream.error().reason});
  }
  if (request.before_sending) {
    const auto ends = stream->ends();
    auto refusal = ends ? request.before_sending(*ends)
                        : std::optional<std::string>("the connection's ends could not be read");
    if (refusal) return std::unexpected(HttpError{HttpError::Stage::Refused, std::move(*refusal)});
  }
  Exchange exchange(std::move(*stream), deadline, request.while_connected);
  auto reply = exchange_reply(exchange, request, url);
  // A reply that never came still gets its look at the open connection.
  exchange.notify_once();
  return reply;
}

}  // namespace qs::net
