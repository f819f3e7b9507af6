/*
 * Runs a small HTTP/1.1 peer. One thread accepts connections and starts a thread for each, which
 * parses a single request, records it, hands it to the script and closes the socket. One mutex
 * guards the recorded requests and the connection threads, and one condition variable wakes those
 * waiting for requests as well as scripts that pause or hold. The loops look at the atomic
 * stopping flag between socket waits of 20 ms, so stop() can join every thread.
 */
#include "support/script_server.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "support/sockets.hpp"

namespace qs::test {
namespace {

using sockets::close_socket;
using sockets::readable;
using sockets::Socket;

Socket as_socket(std::intptr_t value) { return static_cast<Socket>(value); }

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// Expects the name in lower case, as serve() stores it. An absent header gives nullopt, one
// without a value an empty string.
std::optional<std::string> RecordedRequest::header(const std::string& lowercase_name) const {
  const auto found = headers.find(lowercase_name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

std::string http_reply(int status, std::string_view body, std::string_view content_type) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  if (!content_type.empty()) reply += "Content-Type: " + std::string(content_type) + "\r\n";
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

class ScriptServer::Connection final : public Exchange {
 public:
  Connection(Socket socket, ScriptServer& server) : socket_(socket), server_(server) {}
  // Never stuck in a send: a peer that stopped reading cannot keep the
  // server from stopping.
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (server_.stopping_) return false;
      if (!sockets::writable(socket_, 20)) continue;
      const auto sent = ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), sockets::kSendFlags);
      if (sent < 0 && sockets::would_block()) continue;
      if (sent <= 0) return false;
      // A send may take only part of the bytes; the rest goes out in the next round.
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  bool pause(std::chrono::milliseconds duration) override {
    std::unique_lock lock(server_.mutex_);
    // Each recorded request notifies changed_ too, so the predicate keeps such a wake-up from
    // ending the pause early.
    return !server_.changed_.wait_for(lock, duration, [this] { return server_.stopping_.load(); });
  }
  void hold() override {
    std::unique_lock lock(server_.mutex_);
    server_.changed_.wait(lock, [this] { return server_.stopping_.load(); });
  }

 private:
  Socket socket_;
  ScriptServer& server_;
};

ScriptServer::ScriptServer(Script script, std::uint16_t port) : script_(std::move(script)) {
  const Socket listener = sockets::bind_loopback(port, true);
  if (listener == sockets::kInvalid) throw std::runtime_error("test server: bind failed");
  listener_ = static_cast<std::intptr_t>(listener);
  port_ = sockets::port_of(listener);
  if (listen(listener, 16) != 0) {
    // The destructor does not run when a constructor throws, so the listener is closed by hand.
    close_socket(listener);
    throw std::runtime_error("test server: listen failed");
  }
  // Started last, because the thread uses listener_ at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptServer::~ScriptServer() { stop(); }

void ScriptServer::stop() {
  {
    // Setting the flag under the mutex keeps pause() and hold() from missing the notification
    // between their check and their sleep. A repeated call, such as the destructor's after an
    // explicit stop(), returns at once.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  // Once the acceptor has ended, nothing uses the listener or adds to connections_ any more.
  if (acceptor_.joinable()) acceptor_.join();
  close_socket(as_socket(listener_));
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // Joined outside the lock, since a connection thread may still need the mutex to record its
    // request or to leave hold().
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
}

std::vector<RecordedRequest> ScriptServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ScriptServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void ScriptServer::accept_loop() {
  while (!stopping_) {
    if (!readable(as_socket(listener_), 20)) continue;
    const Socket accepted = accept(as_socket(listener_), nullptr, nullptr);
    if (accepted == sockets::kInvalid) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, accepted] { serve(static_cast<std::intptr_t>(accepted)); });
  }
}

void ScriptServer::serve(std::intptr_t raw) {
  const Socket socket = as_socket(raw);
  // Keeps recv from blocking if the data reported by readable() is gone, which would hold up
  // stop().
  sockets::set_non_blocking(socket);
  std::string received;
  RecordedRequest request;
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  char buffer[4096];
  // Reads the head, then as much body as Content-Length announces.
  while (!stopping_) {
    if (head_end == std::string::npos) {
      head_end = received.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const auto head = received.substr(0, head_end);
        const auto line_end = head.find("\r\n");
        const auto request_line = head.substr(0, line_end);
        const auto first_space = request_line.find(' ');
        const auto second_space = request_line.find(' ', first_space + 1);
        request.method = request_line.substr(0, first_space);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4:
        // "/a".
        request.path = request_line.substr(first_space + 1, second_space - first_space - 1);
        // A head without header lines has no line break left, and the loop below is skipped.
        std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
        while (at < head.size()) {
          auto next = head.find("\r\n", at);
          if (next == std::string::npos) next = head.size();
          const auto line = head.substr(at, next - at);
          const auto colon = line.find(':');
          if (colon != std::string::npos) {
            auto value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // A repeated header keeps its last value.
            request.headers[lowered(line.substr(0, colon))] = value;
          }
          at = next + 2;
        }
        if (const auto length = request.header("content-length")) body_length = std::stoul(*length);
      }
    }
    // The 4 is the blank line's "\r\n\r\n": a head of 40 bytes with Content-Length 5 is complete
    // at 49 bytes. Without that header the request ends with its head.
    if (head_end != std::string::npos && received.size() >= head_end + 4 + body_length) break;
    if (!readable(socket, 20)) continue;
    const auto count = recv(socket, buffer, sizeof(buffer), 0);
    if (count < 0 && sockets::would_block()) continue;
    if (count <= 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
  }
  // A peer that leaves before its head is complete is not recorded; one that leaves during the
  // body is, with what arrived.
  if (head_end != std::string::npos && !stopping_) {
    request.body = received.substr(head_end + 4, body_length);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the script runs, so wait_for_requests() can return while the script still
      // holds the connection.
      requests_.push_back(request);
    }
    changed_.notify_all();
    Connection exchange(socket, *this);
    script_(request, exchange);
  }
  close_socket(socket);
}

}  // namespace qs::test
