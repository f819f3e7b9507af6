#pragma once
// Real loopback peers for the probe, relaunch and watcher tests: an HTTP
// server that can be started and stopped on a fixed port (ChatGPT's debugging
// port coming and going, the engine), and the Node fakes run as processes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/script_server.hpp"

namespace qs::chatgpt::testing {

// Bodies by path, changeable at any time; unknown paths answer 404.
class PortServer {
 public:
  explicit PortServer(std::uint16_t port);
  ~PortServer();
  PortServer(const PortServer&) = delete;
  PortServer& operator=(const PortServer&) = delete;

  void on(const std::string& path, std::function<std::string()> body);
  void on(const std::string& path, std::string body);
  // Binds the port and serves; true once listening.
  bool start();
  void stop();
  std::uint16_t port() const { return port_; }

 private:
  void answer(const test::RecordedRequest& request, test::Exchange& peer);

  std::uint16_t port_;
  std::mutex mutex_;
  std::map<std::string, std::function<std::string()>> routes_;
  std::unique_ptr<test::ScriptServer> server_;
};

// The "/json/list" of a debugging port showing ChatGPT's page (or none).
std::string targets_json(bool with_page);
inline constexpr const char* kVersionJson =
    R"({"Browser":"Chrome/124","webSocketDebuggerUrl":"ws://127.0.0.1/devtools/browser/b"})";

// Waits (generously) until something accepts connections on the port, or
// until nothing does.
bool wait_for_port(std::uint16_t port, bool open, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A Node script from tests/fakes run as a child process; ended on destruction.
class NodeProcess {
 public:
  NodeProcess(const std::string& script, std::vector<std::string> args,
              std::vector<std::pair<std::string, std::string>> env = {});
  ~NodeProcess();
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;
  pid_t pid() const { return pid_; }
  void stop();

 private:
  pid_t pid_ = -1;
};

std::filesystem::path fakes_dir();

// Writes the executable "ChatGPT" into the folder: a node script that runs
// the fake ChatGPT. Put the folder first on PATH for the Linux platform to
// find it; installed elsewhere it is an imitator that only carries the name.
// `node` is the interpreter its first line names, by default node on PATH.
std::filesystem::path install_fake_chatgpt(const std::filesystem::path& folder,
                                           const std::optional<std::filesystem::path>& node = std::nullopt);

}  // namespace qs::chatgpt::testing
