// The client on Windows: a plain HTTP/1.1 exchange over one socket, since
// Debian's cpp-httplib is a Linux library only. Every wait is bounded by the
// request's deadline, so the total time-out holds however the peer behaves.
#include <cctype>
#include <charconv>
#include <optional>

#include "net/charset.hpp"
#include "net/http_client.hpp"
#include "net/socket.hpp"

namespace qs::net {
namespace {

// Bounds how much find buffers while it looks for the end of the head; read_chunked uses it again
// for the line that gives a chunk's size. It is checked between reads, so the buffer can pass it
// by the length of one read.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// What send needs from a reply's head. An empty content_length differs from a length of 0: without
// a length, and when the body is not chunked either, send reads until the peer closes.
struct Head {
  int status = 0;
  std::optional<std::size_t> content_length;
  bool chunked = false;
  std::string content_type;
};

// Ignores case, since header names and the word "chunked" may come in either. The casts are needed
// because std::tolower is undefined for negative values other than EOF.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Walks the text line by line through a shrinking view, with line_end marking the end of the
// current line. A bad status line or an unreadable Content-Length gives nullopt; a line without a
// colon is skipped, and a repeated header overwrites the earlier value.
std::optional<Head> parse_head(std::string_view text) {
  Head head;
  auto line_end = text.find("\r\n");
  const auto status_line = text.substr(0, line_end);
  if (status_line.rfind("HTTP/", 0) != 0) return std::nullopt;
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  // In "HTTP/1.1 200 OK" the space is at index 8 and this takes "200". With nothing after the
  // space the view is empty and from_chars fails.
  const auto code = status_line.substr(space + 1, 3);
  if (std::from_chars(code.data(), code.data() + code.size(), head.status).ec != std::errc{}) return std::nullopt;
  while (line_end != std::string_view::npos) {
    text.remove_prefix(line_end + 2);
    line_end = text.find("\r\n");
    const auto line = text.substr(0, line_end);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto name = trimmed(line.substr(0, colon));
    const auto value = trimmed(line.substr(colon + 1));
    if (same_letters(name, "content-length")) {
      std::size_t length = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), length).ec != std::errc{}) return std::nullopt;
      head.content_length = length;
    } else if (same_letters(name, "transfer-encoding")) {
      // Only the last coding counts: "gzip, chunked" has 13 characters, and the 7 from index 6 on
      // are "chunked".
      head.chunked = value.size() >= 7 && same_letters(value.substr(value.size() - 7), "chunked");
    } else if (same_letters(name, "content-type")) {
      head.content_type = std::string(value);
    }
  }
  return head;
}

// Holds one connection, its deadline and the bytes read but not yet used. A read can bring more
// than was asked for, so the surplus stays in the buffer for the next step, and callers erase what
// they have consumed.
class Exchange {
 public:
  Exchange(TcpStream stream, Clock::time_point deadline) : stream_(std::move(stream)), deadline_(deadline) {}

  std::expected<void, SocketFailure> write(std::string_view bytes) { return stream_.write_all(bytes, deadline_); }

  // Reads until the buffer holds at least `size` bytes; false when the peer closed first.
  std::expected<bool, SocketFailure> fill_to(std::size_t size) {
    while (buffer_.size() < size) {
      auto read = stream_.read_some(buffer_, deadline_);
      if (!read) return std::unexpected(read.error());
      if (*read == 0) return false;
    }
    return true;
  }

  // Reads until the delimiter is in the buffer; npos when the peer closed or the limit was reached.
  std::expected<std::size_t, SocketFailure> find(std::string_view delimiter, std::size_t limit) {
    for (;;) {
      // Searched from the start after each read, so a delimiter split between two reads is found.
      // The search comes before the limit check, so one that arrived with the last read still
      // counts.
      const auto at = buffer_.find(delimiter);
      if (at != std::string::npos) return at;
      if (buffer_.size() > limit) return std::string::npos;
      auto read = stream_.read_some(buffer_, deadline_);
      if (!read) return std::unexpected(read.error());
      if (*read == 0) return std::string::npos;
    }
  }

  std::expected<void, SocketFailure> read_to_end() {
    for (;;) {
      auto read = stream_.read_some(buffer_, deadline_);
      if (!read) return std::unexpected(read.error());
      if (*read == 0) return {};
    }
  }

  std::string& buffer() { return buffer_; }

 private:
  TcpStream stream_;
  Clock::time_point deadline_;
  std::string buffer_;
};

// Takes one chunk per round: the size line, then the data and its line break. For
// "5;x=1\r\nhello\r\n" the line ends at 5, the size is 5, 7 bytes are erased, fill_to waits for 7
// more, and "hello" is appended before those 7 go too. Sizes are hexadecimal, so "1a" means 26
// bytes.
std::expected<std::string, std::string> read_chunked(Exchange& exchange) {
  std::string body;
  for (;;) {
    auto line_end = exchange.find("\r\n", kMaxHeadBytes);
    if (!line_end) return std::unexpected(line_end.error().reason);
    if (*line_end == std::string::npos) return std::unexpected("the connection closed before the body was complete");
    auto& buffer = exchange.buffer();
    // A view into the exchange's buffer, so the size must be parsed before the erase below moves
    // the bytes.
    std::string_view size_text(buffer.data(), *line_end);
    size_text = trimmed(size_text.substr(0, size_text.find(';')));
    std::size_t size = 0;
    if (std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16).ec != std::errc{}) {
      return std::unexpected("the reply's chunked body is malformed");
    }
    buffer.erase(0, *line_end + 2);
    // The chunk of size 0 ends the body. Trailer lines after it stay unread, since the connection
    // serves no second request.
    if (size == 0) return body;
    auto filled = exchange.fill_to(size + 2);
    if (!filled) return std::unexpected(filled.error().reason);
    if (!*filled) return std::unexpected("the connection closed before the body was complete");
    body.append(exchange.buffer(), 0, size);
    exchange.buffer().erase(0, size + 2);
  }
}

}  // namespace

std::expected<Response, HttpError> send(const Request& request) {
  const auto url = url_of(request);
  const auto before_head = [&url](const std::string& reason) {
    return std::unexpected(HttpError{HttpError::Stage::BeforeHead, "error sending request for url (" + url + "): " + reason});
  };
  const auto in_body = [&url](const std::string& reason) {
    return std::unexpected(HttpError{HttpError::Stage::Body, "error reading the response body from " + url + ": " + reason});
  };
  // One fixed point in time for connecting, writing and reading, so what one step uses up is gone
  // for the next.
  const auto deadline = Clock::now() + request.timeout;

  auto stream = TcpStream::connect(request.host, request.port, deadline);
  if (!stream) return before_head(stream.error().reason);
  Exchange exchange(std::move(*stream), deadline);

  std::string outgoing = request.method + " " + request.path + " HTTP/1.1\r\nHost: " + request.host + ":" +
                         std::to_string(request.port) + "\r\nAccept: */*\r\nConnection: close\r\n";
  if (request.json_body) {
    outgoing += "Content-Type: application/json\r\nContent-Length: " + std::to_string(request.json_body->size()) + "\r\n";
  }
  outgoing += "\r\n";
  if (request.json_body) outgoing += *request.json_body;
  if (auto written = exchange.write(outgoing); !written) return before_head(written.error().reason);

  Head head;
  for (;;) {
    auto head_end = exchange.find("\r\n\r\n", kMaxHeadBytes);
    if (!head_end) return before_head(head_end.error().reason);
    if (*head_end == std::string::npos) return before_head("the connection closed before the reply's head arrived");
    // The + 2 keeps the line break of the last header line and leaves out the blank line after it.
    auto parsed = parse_head(std::string_view(exchange.buffer()).substr(0, *head_end + 2));
    if (!parsed) return before_head("the reply was not valid HTTP");
    // The parsed head owns its strings, so the buffer can be cut now. What remains is the start of
    // the body, or of the next head after an interim reply.
    exchange.buffer().erase(0, *head_end + 4);
    head = *parsed;
    // Interim replies (100 Continue) come before the real one.
    if (head.status < 100 || head.status >= 200) break;
  }

  std::string body;
  if (head.status == 204 || head.status == 304) {
    // No body by definition.
  } else if (head.chunked) {
    // Tested before Content-Length, so a reply that carries both is read as chunked and its length
    // is ignored.
    auto chunked = read_chunked(exchange);
    if (!chunked) return in_body(chunked.error());
    body = std::move(*chunked);
  } else if (head.content_length) {
    auto filled = exchange.fill_to(*head.content_length);
    if (!filled) return in_body(filled.error().reason);
    if (!*filled) return in_body("the connection closed before the body was complete");
    body = exchange.buffer().substr(0, *head.content_length);
  } else {
    // With neither framing, the peer's close marks the end of the body; the request's "Connection:
    // close" asks for that close.
    if (auto read = exchange.read_to_end(); !read) return in_body(read.error().reason);
    body = std::move(exchange.buffer());
  }
  return Response{head.status, decode_body(body, head.content_type)};
}

}  // namespace qs::net
