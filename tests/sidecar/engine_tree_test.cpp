// Our engine is its whole process tree, and every request but the health and
// status reads is judged on its own connection: engines whose child holds
// the port, an engine that lets the port go to another program, and another
// program that lets it go to ours.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "commands/sidecar_request.hpp"
#include "fakes/engine_shapes.hpp"
#include "sidecar/engine_peer.hpp"
#include "sidecar/monitor_rig.hpp"

namespace qs::sidecar {
namespace {

using namespace testing;
using test::EngineShape;

// Live processes running anything from this engine folder.
std::vector<std::uint32_t> processes_of(const EngineFolder& folder) {
  std::vector<std::uint32_t> pids;
  const auto marker = folder.sidecar_dir().string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto command_line = test::read_text(entry.path() / "cmdline");
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    if (command_line.find(marker) != std::string::npos && process_running(pid)) pids.push_back(pid);
  }
  return pids;
}

// A fake engine of another folder on the port: another program of the user.
std::unique_ptr<platform::ChildProcess> other_program_on(const EngineFolder& other, std::uint16_t port) {
  platform::SpawnOptions options;
  options.program = *node_on_path();
  options.args = {other.script().string()};
  options.working_dir = other.sidecar_dir();
  options.env = {{"RERIZIV_HOST", "127.0.0.1"}, {"RERIZIV_PORT", std::to_string(port)}};
  auto started = platform::spawn(options);
  EXPECT_TRUE(started);
  return started ? std::move(*started) : nullptr;
}

void post_control(std::uint16_t port, const std::string& path) {
  net::Request request;
  request.method = "POST";
  request.port = port;
  request.path = path;
  request.json_body = "{}";
  request.timeout = 10s;
  ASSERT_TRUE(net::send(request));
}

std::string held_by(std::uint16_t port, std::uint32_t pid) {
  return "port " + std::to_string(port) + " is held by another program (pid " + std::to_string(pid) + ")";
}

pid_t parent_of(std::uint32_t pid) {
  const auto stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
}

// What the health read makes of a connection to the port now: nullopt when
// the server end is held by our engine.
std::optional<std::string> health_read_verdict(SidecarSupervisor& supervisor, std::uint16_t port) {
  std::optional<std::string> verdict = "never connected";
  net::Request request;
  request.port = port;
  request.path = "/health";
  request.timeout = 10s;
  request.before_sending = [&](const net::ConnectionEnds& ends) -> std::optional<std::string> {
    verdict = supervisor.health_read_refusal(ends);
    return std::nullopt;
  };
  (void)net::send(request);
  return verdict;
}

// A process forked from this test (which stands for the program) that asks
// to move into a process group and waits to be ended; it reports the answer.
class Joiner {
 public:
  explicit Joiner(pid_t group) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int error = ::setpgid(0, group) == 0 ? 0 : errno;
      (void)!::write(report[1], &error, sizeof error);
      ::pause();
      ::_exit(0);
    }
    ::close(report[1]);
    if (pid_ > 0 && ::read(report[0], &error_, sizeof error_) != sizeof error_) error_ = -1;
    ::close(report[0]);
  }
  ~Joiner() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Joiner(const Joiner&) = delete;
  Joiner& operator=(const Joiner&) = delete;

  pid_t pid() const { return pid_; }
  // 0 when the move was made, else its errno.
  int error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int error_ = -1;
};

class EngineTreeTest : public MonitorTest {
 protected:
  // A failed test must not leave an engine's child running (nor holding the test's output).
  void TearDown() override {
    supervisor->stop_sidecar();
    for (const auto pid : processes_of(folder)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  Result<json::Json> page_request(const std::string& path) {
    return commands::sidecar_request(commands::Method::Get, path, std::nullopt, 3s, port,
                                     commands::engine_check_of(&backend));
  }
};

class EngineShapes : public EngineTreeTest, public ::testing::WithParamInterface<EngineShape> {};

// The engine process's child takes the connections: it is trusted, gets the
// switches, the attach request and the page's requests, and a restart and a
// stop leave none of the old processes behind.
TEST_P(EngineShapes, AreTrustedPushedAttachedAndEndedWhole) {
  test::write_engine_shape(folder.sidecar_dir(), GetParam());
  auto passes = monitor(1s);
  ASSERT_TRUE(eventually([&] { return status_after_pass(passes) == status_event("ready"); }, 30s)) << log.text();
  const auto root = *supervisor->sidecar_pid();
  const auto engine = folder.started_pids().at(0);
  ASSERT_NE(engine, root) << "the fake engine runs in a child of the process started";
  passes.run_pass();

  const auto pushes = folder.requests("/cdp-config");
  ASSERT_EQ(pushes.size(), 1u) << log.text();
  EXPECT_EQ(pushes[0]["pid"], engine);
  ASSERT_FALSE(folder.requests("/cdp-start").empty());
  EXPECT_EQ(folder.requests("/cdp-start")[0]["pid"], engine);
  const auto features = page_request("/desktop/features");
  EXPECT_TRUE(features) << features.error().message;
  EXPECT_EQ(folder.requests("/desktop/features").size(), 1u);
  // A handed-over server is in flight between the two for a moment, held by
  // no one: unknown, so not trusted. No process of ours is ever named.
  EXPECT_FALSE(log.contains("is held by another program (pid ")) << log.text();

  const auto old_tree = processes_of(folder);
  ASSERT_GE(old_tree.size(), 2u);
  ASSERT_TRUE(supervisor->restart_sidecar());
  for (const auto pid : old_tree) EXPECT_FALSE(process_running(pid)) << "process " << pid << " outlived the restart";
  ASSERT_TRUE(eventually([&] { return status_after_pass(passes) == status_event("ready"); }, 30s)) << log.text();
  ASSERT_EQ(folder.started_pids().size(), 2u);
  passes.run_pass();
  EXPECT_EQ(folder.requests("/cdp-config").back()["pid"], folder.started_pids().at(1));

  const auto new_tree = processes_of(folder);
  supervisor->stop_sidecar();
  for (const auto pid : new_tree) EXPECT_FALSE(process_running(pid)) << "process " << pid << " outlived the stop";
  EXPECT_TRUE(processes_of(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, EngineShapes,
                         ::testing::Values(EngineShape::Wrapper, EngineShape::HandedServer,
                                          EngineShape::ClusterWorker),
                         [](const auto& info) { return std::string(test::shape_name(info.param)); });

// Our engine, trusted a moment ago, closes its listener and runs on; another
// program takes the port. Nothing but health and status reads reaches it.
TEST_F(EngineTreeTest, AnEngineThatLetsThePortGoLendsNoTrustToItsNextHolder) {
  const auto ours = running_engine();
  auto passes = monitor(1s);
  EXPECT_EQ(status_after_pass(passes), status_event("ready"));
  ASSERT_TRUE(page_request("/activity"));

  post_control(port, "/fake/close-listener");
  ASSERT_TRUE(folder.event_of(ours, "closed-listener"));
  EngineFolder other;
  auto program = other_program_on(other, port);
  ASSERT_TRUE(program);
  ASSERT_TRUE(other.listening(program->pid()));

  const auto held = held_by(port, program->pid());
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(status_after_pass(passes), status_event("error", held));
  const auto refused = page_request("/activity");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "not sent to the engine: " + held);
  for (const auto* path : {"/cdp-start", "/cdp-config", "/activity"})
    EXPECT_TRUE(other.requests(path).empty()) << path << " reached the other program";
  EXPECT_FALSE(other.requests("/health").empty());
  EXPECT_TRUE(process_running(ours)) << "our engine still runs";
  (void)program->kill();
  (void)program->wait();
}

// Another program held the port and let it go, but runs on: our engine takes
// the port and is ready, pushed and attached.
TEST_F(EngineTreeTest, AProgramThatLetsThePortGoNoLongerBlocksOurEngine) {
  EngineFolder other;
  auto program = other_program_on(other, port);
  ASSERT_TRUE(program);
  ASSERT_TRUE(other.listening(program->pid()));
  auto passes = monitor(1s);
  EXPECT_EQ(status_after_pass(passes), status_event("error", held_by(port, program->pid())));
  ASSERT_TRUE(supervisor->has_process());

  post_control(port, "/fake/close-listener");
  ASSERT_TRUE(other.event_of(program->pid(), "closed-listener"));
  ASSERT_TRUE(eventually([&] { return status_after_pass(passes) == status_event("ready"); }, 30s)) << log.text();
  passes.run_pass();
  const auto ours = *supervisor->sidecar_pid();
  ASSERT_EQ(folder.requests("/cdp-config").size(), 1u);
  EXPECT_EQ(folder.requests("/cdp-config")[0]["pid"], ours);
  EXPECT_FALSE(folder.requests("/cdp-start").empty());
  EXPECT_TRUE(other.requests("/cdp-config").empty());
  ASSERT_FALSE(program->try_wait().value_or(std::nullopt)) << "the other program runs on";
  (void)program->kill();
  (void)program->wait();
}

// The wrapper ends and is not yet reaped; its child still holds the port.
// What is left of an engine that has exited is not our engine: the request
// is refused, and the leftover ended.
TEST_F(EngineTreeTest, AnEngineThatExitedLendsNoTrustToWhatItLeftOnThePort) {
  test::write_engine_shape(folder.sidecar_dir(), EngineShape::Wrapper);
  ASSERT_TRUE(supervisor->start_sidecar());
  const auto root = *supervisor->sidecar_pid();
  ASSERT_TRUE(eventually([&] { return !folder.events("listening").empty(); }));
  const auto leftover = folder.started_pids().at(0);
  ASSERT_TRUE(page_request("/activity"));

  ::kill(static_cast<pid_t>(root), SIGKILL);
  ASSERT_TRUE(eventually([&] { return child_ended(root); }));
  ASSERT_TRUE(process_running(leftover));
  const auto refused = page_request("/desktop/features");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("not sent to the engine: ")) << refused.error().message;
  EXPECT_TRUE(folder.requests("/desktop/features").empty());
  EXPECT_TRUE(eventually([&] { return !process_running(leftover); }));
}

// Another process of this program's session, outside the engine's tree,
// asks to move into the engine's process group, whose members count as the
// engine: refused, it stays outside and is not trusted with the port.
TEST_F(EngineTreeTest, AProcessOfTheProgramsSessionCannotJoinTheEngineGroup) {
  std::uint32_t holder = 0;
  auto options = options_for(folder, port);
  options.accepting_processes = [&](const net::ConnectionEnds&) {
    return std::optional<std::vector<std::uint32_t>>(std::vector{holder});
  };
  SidecarSupervisor ours(options);
  ASSERT_TRUE(ours.start_sidecar());
  const auto engine = static_cast<pid_t>(*ours.sidecar_pid());
  ASSERT_TRUE(folder.listening(static_cast<std::uint32_t>(engine)));

  const Joiner joiner(engine);
  ASSERT_GT(joiner.pid(), 0);
  EXPECT_EQ(joiner.error(), EPERM) << "the engine's group was joined";
  EXPECT_NE(::getpgid(joiner.pid()), engine);
  holder = static_cast<std::uint32_t>(joiner.pid());
  EXPECT_EQ(ours.engine_peer_refusal(net::ConnectionEnds{}), held_by(port, holder));
  holder = static_cast<std::uint32_t>(engine);
  EXPECT_EQ(ours.engine_peer_refusal(net::ConnectionEnds{}), std::nullopt) << "the engine itself is trusted";
  ours.stop_sidecar();
}

// The health read trusts a connection without a full look while its server
// end is held by a process a full look found in the engine's tree, and only
// while that process is still in the tree. Here the engine's server runs two
// steps down in a session of its own; once the step between ends, it is out
// of the tree, though it still holds the port under the id remembered.
TEST_F(EngineTreeTest, TheHealthReadTrustsARememberedHolderOnlyWhileItIsInTheTree) {
  const auto middle_file = folder.root() / "middle.pid";
  const auto engine_program = folder.root() / "engine.sh";
  test::write_text(engine_program,
                   "#!/bin/sh\n"
                   "sh -c 'echo $$ > \"$0\"; setsid \"$1\" \"$2\" & wait' \"" + middle_file.string() + "\" \"" +
                       node_on_path()->string() + "\" \"$1\" &\n"
                       "exec sleep 300\n",
                   std::filesystem::perms::owner_all);
  auto options = options_for(folder, port);
  options.node_executable = [&] { return std::optional(engine_program); };
  SidecarSupervisor ours(options);
  ASSERT_TRUE(ours.start_sidecar());
  ASSERT_TRUE(eventually([&] { return !folder.events("listening").empty(); }));
  const auto server = folder.started_pids().at(0);
  std::string middle_text;
  ASSERT_TRUE(eventually([&] { return (middle_text = test::read_text(middle_file)).ends_with("\n"); }));
  const auto middle = static_cast<pid_t>(std::stol(middle_text));

  EXPECT_EQ(health_read_verdict(ours, port), std::nullopt) << "found in the tree by a full look";
  EXPECT_EQ(health_read_verdict(ours, port), std::nullopt) << "and remembered";

  const auto root = ours.sidecar_pid();
  ::kill(middle, SIGKILL);
  ASSERT_TRUE(eventually([&] { return parent_of(server) != middle; })) << "the server lost its parent";
  ASSERT_TRUE(process_running(server));
  EXPECT_EQ(health_read_verdict(ours, port), held_by(port, server));
  EXPECT_EQ(ours.sidecar_pid(), root) << "the same engine runs on";
  ours.stop_sidecar();
  ::kill(static_cast<pid_t>(server), SIGKILL);
}

// Every process holding the server end of the connection must belong to our
// engine's tree: one other holder beside it is enough to refuse, and so is
// not knowing who holds it.
TEST(EnginePeerRule, EveryHolderOfTheConnectionMustBelongToOurEngine) {
  test::TempFolder folder("qs-peer");
  platform::SpawnOptions tree;
  tree.program = "/bin/sh";
  tree.args = {"-c", "sleep 300 & echo $! > " + (folder.path() / "child").string() + "; wait"};
  tree.own_tree = true;
  auto engine = platform::spawn(tree);
  ASSERT_TRUE(engine);
  auto& root = **engine;
  std::string text;
  ASSERT_TRUE(eventually([&] { return !(text = test::read_text(folder.path() / "child")).empty() && text.back() == '\n'; }));
  const auto child = static_cast<std::uint32_t>(std::stoul(text));
  platform::SpawnOptions lone;
  lone.program = "/bin/sleep";
  lone.args = {"300"};
  auto outsider_process = platform::spawn(lone);
  ASSERT_TRUE(outsider_process);
  const auto outsider = (*outsider_process)->pid();

  using Holders = std::optional<std::vector<std::uint32_t>>;
  struct Case {
    const char* name;
    Holders holders;
    bool with_engine;
    std::optional<std::string> refusal;
  };
  const std::string held = "port 8787 is held by another program";
  const std::vector<Case> cases = {
      {"the engine process", std::vector{root.pid()}, true, std::nullopt},
      {"the engine and its child", std::vector{root.pid(), child}, true, std::nullopt},
      {"its child alone", std::vector{child}, true, std::nullopt},
      {"the engine and another program", std::vector{root.pid(), outsider}, true,
       held + " (pid " + std::to_string(outsider) + ")"},
      {"another program and the engine's child", std::vector{outsider, child}, true,
       held + " (pid " + std::to_string(outsider) + ")"},
      {"no holder found", std::vector<std::uint32_t>{}, true, held},
      {"the tables unreadable", std::nullopt, true, held},
      {"no engine of ours", std::vector{root.pid()}, false, held + " (pid " + std::to_string(root.pid()) + ")"},
  };
  for (const auto& c : cases) {
    EnginePeer peer(8787, [&](const net::ConnectionEnds&) { return c.holders; });
    const auto holders = peer.accepting(net::ConnectionEnds{});
    OurEngineTree ours;
    if (c.with_engine) ours = [&](std::uint32_t pid) { return root.in_tree(pid); };
    EXPECT_EQ(peer.refusal(holders, ours), c.refusal) << c.name;
  }
  (void)root.kill_tree();
  (void)root.wait_tree(5s);
  (void)(*outsider_process)->kill();
  (void)(*outsider_process)->wait();
}

}  // namespace
}  // namespace qs::sidecar
