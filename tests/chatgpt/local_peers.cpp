#include "local_peers.hpp"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "chatgpt/probes.hpp"

extern char** environ;

namespace qs::chatgpt::testing {

PortServer::PortServer(std::uint16_t port) : port_(port) {}

PortServer::~PortServer() { stop(); }

void PortServer::on(const std::string& path, std::function<std::string()> body) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(body);
}

void PortServer::on(const std::string& path, std::string body) {
  on(path, [body = std::move(body)] { return body; });
}

bool PortServer::start() {
  stop();
  server_ = std::make_unique<httplib::Server>();
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::function<std::string()> body;
    {
      std::lock_guard lock(mutex_);
      const auto found = routes_.find(request.path);
      if (found != routes_.end()) body = found->second;
    }
    if (!body) {
      response.status = 404;
      return;
    }
    response.set_content(body(), "application/json");
  });
  // Address reuse only, as a browser's debugging server has it: with port
  // reuse as well, Linux refuses the port while connections of the program
  // that held it before linger in TIME_WAIT.
  server_->set_socket_options([](int socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  if (!server_->bind_to_port("127.0.0.1", port_)) {
    server_.reset();
    return false;
  }
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // stop() only reaches a server whose loop has begun.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!server_->is_running() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return server_->is_running() && wait_for_port(port_, true);
}

void PortServer::stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

std::uint16_t unused_port() {
  static std::mutex mutex;
  static std::mt19937 random(std::random_device{}());
  std::lock_guard lock(mutex);
  for (;;) {
    const auto port = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(random));
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    if (free) return port;
  }
}

std::string targets_json(bool with_page) {
  std::string list = R"([{"type":"service_worker","url":"app://chatgpt/sw.js"})";
  if (with_page) list += R"(,{"type":"page","url":"app://chatgpt/index.html"})";
  return list + "]";
}

std::string own_image_name() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
}

bool wait_for_port(std::uint16_t port, bool open, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (port_open(port) == open) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::filesystem::path fakes_dir() { return std::filesystem::path(QS_TESTS_DIR) / "fakes"; }

std::filesystem::path install_fake_chatgpt(const std::filesystem::path& folder) {
  const auto wrapper = folder / "ChatGPT";
  std::ofstream(wrapper) << "#!/bin/sh\n"
                            "[ \"$FAKE_CHATGPT_EXIT_AT_ONCE\" = 1 ] && exit 1\n"
                            "exec node \""
                         << (fakes_dir() / "fake_chatgpt.mjs").string() << "\" \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  return wrapper;
}

NodeProcess::NodeProcess(const std::string& script, std::vector<std::string> args,
                         std::vector<std::pair<std::string, std::string>> env) {
  std::vector<std::string> argv_text = {"node", (fakes_dir() / script).string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry; ++entry) env_text.emplace_back(*entry);
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  if (posix_spawnp(&pid_, "node", nullptr, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("could not start node");
}

NodeProcess::~NodeProcess() { stop(); }

void NodeProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace qs::chatgpt::testing
