#pragma once
// A loopback HTTP peer for tests, on plain sockets so it can misbehave on
// purpose: answer, answer only the head, trickle, or say nothing at all.
// Every connection is served on its own thread; each request is recorded.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qs::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(const std::string& lowercase_name) const;
};

// The server side of one exchange, given to the script.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // False once the peer has gone.
  virtual bool write(std::string_view bytes) = 0;
  // Waits until the server stops or the time passes; false when stopping.
  virtual bool pause(std::chrono::milliseconds duration) = 0;
  // Keeps the connection open and silent until the server stops.
  virtual void hold() = 0;
};

using Script = std::function<void(const RecordedRequest&, Exchange&)>;

// "HTTP/1.1 {status}" with Content-Length and Connection: close.
std::string http_reply(int status, std::string_view body, std::string_view content_type = "application/json");

class ScriptServer {
 public:
  // Listens on 127.0.0.1 at the port, or at one the system picks (0). Throws
  // when the port is taken.
  explicit ScriptServer(Script script, std::uint16_t port = 0);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<RecordedRequest> requests() const;
  // Waits (generously) until at least this many requests have been recorded.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  void stop();

 private:
  class Connection;
  void accept_loop();
  void serve(std::intptr_t socket);

  Script script_;
  std::intptr_t listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};


}  // namespace qs::test
