/*
 * Gives tests real peers on loopback: an in-process HTTP server with replaceable answers, and Node
 * scripts run as child processes. Routes set with on() outlive stop() and start(), so a port can
 * vanish and return with the same answers. Each request looks its path up afresh, so a changed
 * body shows at the next request. Both kinds of peer end with their object.
 */
#include "local_peers.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "chatgpt/probes.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/waiting.hpp"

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
  // The old server must go first: make_unique builds the new one before the assignment would drop
  // the old, which would still hold the port.
  stop();
  try {
    server_ = std::make_unique<test::ScriptServer>(
        [this](const test::RecordedRequest& request, test::Exchange& peer) { answer(request, peer); }, port_);
  } catch (const std::runtime_error&) {
    return false;
  }
  return wait_for_port(port_, true);
}

void PortServer::answer(const test::RecordedRequest& request, test::Exchange& peer) {
  std::function<std::string()> body;
  {
    std::lock_guard lock(mutex_);
    const auto found = routes_.find(request.path);
    // The body is copied out and run after the lock is released, so a slow body doesn't block
    // on(), and a body may itself call on() without deadlock.
    if (found != routes_.end()) body = found->second;
  }
  peer.write(body ? test::http_reply(200, body()) : test::http_reply(404, ""));
}

void PortServer::stop() { server_.reset(); }

std::string targets_json(bool with_page) {
  // The service worker is listed even without a page, so false gives a valid list of one target,
  // not an empty one.
  std::string list = R"([{"type":"service_worker","url":"app://chatgpt/sw.js"})";
  if (with_page) list += R"(,{"type":"page","url":"app://chatgpt/index.html"})";
  return list + "]";
}

bool wait_for_port(std::uint16_t port, bool open, std::chrono::milliseconds timeout) {
  return test::eventually([&] { return port_open(port) == open; }, timeout);
}

std::filesystem::path fakes_dir() { return std::filesystem::path(QS_TESTS_DIR) / "fakes"; }

std::filesystem::path install_fake_chatgpt(const std::filesystem::path& folder,
                                           const std::optional<std::filesystem::path>& interpreter) {
  // A script run by node itself (not through env), so the process carries the
  // file's name, runs node and names this very file as its script.
  const auto node = interpreter ? interpreter : test::find_on_path("node");
  if (!node) throw std::runtime_error("no node on PATH");
  const auto executable = folder / "ChatGPT";
  const auto fake = "file://" + (fakes_dir() / "fake_chatgpt.mjs").string();
  // dump() quotes and escapes the URL, which makes it a valid JavaScript string literal for
  // import().
  test::write_text(executable,
                   "#!" + std::filesystem::canonical(*node).string() + "\nimport(" + nlohmann::json(fake).dump() + ");\n",
                   std::filesystem::perms::owner_all);
  return executable;
}

NodeProcess::NodeProcess(const std::string& script, std::vector<std::string> args,
                         std::vector<std::pair<std::string, std::string>> env) {
  std::vector<std::string> argv_text = {"node", (fakes_dir() / script).string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry; ++entry) env_text.emplace_back(*entry);
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // Pointers are taken only once the strings are complete, since a growing vector could move them.
  // Both arrays must end in a null pointer.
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
  // After a stop pid_ is -1, and kill(-1) would signal every process the user may signal, so a
  // repeated stop must return here.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace qs::chatgpt::testing
