// The probes against real loopback servers: the rules for ChatGPT's page, the
// engine's replies, time-outs, reloads, the status record, and who may serve
// the debugging port.
#include "chatgpt/probes.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "chatgpt/supervisor.hpp"
#include "local_peers.hpp"
#include "scripted_platform.hpp"
#include "support/ports.hpp"
#include "support/files.hpp"
#include "support/script_server.hpp"

extern char** environ;

namespace qs::chatgpt {
namespace {

using namespace std::chrono_literals;
using namespace qs::test;
using testing::NodeProcess;
using testing::PortServer;
using testing::ScriptedPlatform;

// This test process counts as ChatGPT: the loopback servers it runs stand
// for ChatGPT's debugging port, any other process is someone else.
bool this_process(std::uint32_t pid) { return pid == static_cast<std::uint32_t>(getpid()); }

Endpoints endpoints_on(std::uint16_t debug_port, std::uint16_t sidecar_port = 0) {
  return {.debug_port = debug_port, .sidecar_port = sidecar_port ? sidecar_port : unused_port(), .is_chatgpt = this_process};
}

// A loopback peer answering every request with one reply.
ScriptServer answering(int status, std::string body) {
  return ScriptServer([status, body = std::move(body)](const RecordedRequest&, Exchange& peer) {
    peer.write(http_reply(status, body));
  });
}

struct ListCase {
  const char* name;
  const char* body;
  bool page;

  friend void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }
};

class PageRule : public ::testing::TestWithParam<ListCase> {};

// ChatGPT itself serves these lists: without its page it is still not foreign.
TEST_P(PageRule, OnlyAnAppPageCountsAndChatGptWithoutOneIsNotForeign) {
  const auto& c = GetParam();
  auto server = answering(200, c.body);
  const auto endpoints = endpoints_on(server.port());
  EXPECT_EQ(chatgpt_page_on_debug_port(endpoints), c.page);
  EXPECT_FALSE(debug_port_foreign(endpoints));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageRule,
    ::testing::Values(
        ListCase{"AppPage", R"([{"type":"page","url":"app://chatgpt/index.html"}])", true},
        ListCase{"AppPageAmongOthersWithExtraKeys",
                 R"([{"type":"other","url":"https://x/"},{"id":"p","type":"page","url":"app://c/","title":"t"}])", true},
        ListCase{"HttpPage", R"([{"type":"page","url":"http://localhost/"}])", false},
        ListCase{"HttpsPage", R"([{"type":"page","url":"https://chatgpt.example/"}])", false},
        ListCase{"AppWithOneSlash", R"([{"type":"page","url":"app:/chatgpt"}])", false},
        ListCase{"WorkerWithAppUrl", R"([{"type":"service_worker","url":"app://chatgpt/sw.js"}])", false},
        ListCase{"TypeInOtherCase", R"([{"type":"Page","url":"app://chatgpt/"}])", false},
        ListCase{"EmptyList", "[]", false},
        ListCase{"ObjectInsteadOfArray", R"({"type":"page","url":"app://chatgpt/"})", false},
        ListCase{"NotJson", "<html>debugger</html>", false},
        ListCase{"TargetWithoutUrlKeepsTheListReadable", R"([{"type":"page"},{"type":"page","url":"app://c/"}])",
                 true},
        ListCase{"TypeTwiceMakesTheListUnreadable",
                 R"([{"type":"x","type":"page","url":"app://c/"}])", false},
        ListCase{"UrlNotText", R"([{"type":"page","url":7},{"type":"page","url":"app://c/"}])", false}),
    [](const auto& info) { return info.param.name; });

TEST(PageRule, StatusCodeIsNotLookedAt) {
  auto server = answering(500, R"([{"type":"page","url":"app://c/"}])");
  EXPECT_TRUE(chatgpt_page_on_debug_port(endpoints_on(server.port())));
}

TEST(PortOpen, ClosedPortIsFalseAndNothingIsProbedBehindIt) {
  const auto port = unused_port();
  const auto endpoints = endpoints_on(port, unused_port());
  EXPECT_FALSE(port_open(port));
  EXPECT_FALSE(chatgpt_page_on_debug_port(endpoints));
  EXPECT_FALSE(debug_endpoint_alive(endpoints));
  EXPECT_FALSE(debug_port_foreign(endpoints));
  EXPECT_FALSE(sidecar_ready(endpoints));
  EXPECT_FALSE(sidecar_connected(endpoints));
}

// A peer that is too slow must cost the probe about its 1 s budget, never the
// peer's own pace: a head that never comes, and a head that comes late with a
// body trickling after it (the body gets no second of its own). The bound
// leaves half a second for the port test and the owner lookup.
TEST(SlowReplies, AreCutAtOneSecondInTotal) {
  ScriptServer silent([](const RecordedRequest&, Exchange& peer) {
    peer.pause(5s);
    peer.write(http_reply(200, R"([{"type":"page","url":"app://c/"}])"));
  });
  const std::string list = R"([{"type":"page","url":"app://c/"}])";
  ScriptServer trickling([&list](const RecordedRequest&, Exchange& peer) {
    const auto reply = http_reply(200, list);
    const auto head_end = reply.find("\r\n\r\n") + 4;
    if (!peer.pause(800ms)) return;
    peer.write(reply.substr(0, head_end + 2));
    for (std::size_t i = head_end + 2; i < reply.size(); ++i) {
      if (!peer.pause(400ms)) return;
      peer.write(reply.substr(i, 1));
    }
  });
  for (const auto* server : {&silent, &trickling}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(chatgpt_page_on_debug_port(endpoints_on(server->port())));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  }
}

TEST(DebugEndpointAlive, LooksForTheDebuggerUrlInTheVersionText) {
  auto live = answering(200, R"({"Browser":"X","webSocketDebuggerUrl":"ws://127.0.0.1/devtools/browser/1"})");
  auto bare = answering(200, R"({"Browser":"X"})");
  auto text = answering(404, "not json but webSocketDebuggerUrl is here");
  EXPECT_TRUE(debug_endpoint_alive(endpoints_on(live.port())));
  EXPECT_FALSE(debug_endpoint_alive(endpoints_on(bare.port())));
  EXPECT_TRUE(debug_endpoint_alive(endpoints_on(text.port())));
  ASSERT_FALSE(live.requests().empty());
  EXPECT_EQ(live.requests().front().path, "/json/version");
}

struct EngineCase {
  const char* name;
  int status;
  const char* body;
  bool answer;

  friend void PrintTo(const EngineCase& c, std::ostream* out) { *out << c.name; }
};

class SidecarReady : public ::testing::TestWithParam<EngineCase> {};

TEST_P(SidecarReady, ReadsReadyFromHealth) {
  const auto& c = GetParam();
  auto engine = answering(c.status, c.body);
  EXPECT_EQ(sidecar_ready(endpoints_on(unused_port(), engine.port())), c.answer);
  ASSERT_FALSE(engine.requests().empty());
  EXPECT_EQ(engine.requests().front().path, "/health");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarReady,
    ::testing::Values(EngineCase{"ReadyWithOtherKeys", 200, R"({"ready":true,"model":"x","status":"ok"})", true},
                      EngineCase{"ReadyOnStatus500", 500, R"({"ready":true})", true},
                      EngineCase{"NotReady", 200, R"({"ready":false})", false},
                      EngineCase{"EmptyObject", 200, "{}", false},
                      EngineCase{"ReadyAsText", 200, R"({"ready":"true"})", false},
                      EngineCase{"ReadyTwice", 200, R"({"ready":true,"ready":true})", false},
                      EngineCase{"NotJson", 200, "ready", false}),
    [](const auto& info) { return info.param.name; });

class SidecarConnected : public ::testing::TestWithParam<EngineCase> {};

TEST_P(SidecarConnected, NeedsConnectedAndAnInjectVersionWhileThePageIsUp) {
  const auto& c = GetParam();
  auto chatgpt = answering(200, testing::targets_json(true));
  auto engine = answering(c.status, c.body);
  EXPECT_EQ(sidecar_connected(endpoints_on(chatgpt.port(), engine.port())), c.answer);
  ASSERT_FALSE(engine.requests().empty());
  EXPECT_EQ(engine.requests().front().path, "/cdp-status");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarConnected,
    ::testing::Values(EngineCase{"ConnectedWithoutInjectVersion", 200, R"({"connected":true})", false},
                      EngineCase{"InjectVersionNull", 200, R"({"connected":true,"injectVersion":null})", false},
                      EngineCase{"InjectVersionText", 200, R"({"connected":true,"injectVersion":"3"})", true},
                      EngineCase{"InjectVersionNumber", 200, R"({"connected":true,"injectVersion":3})", true},
                      EngineCase{"InjectVersionObject", 200, R"({"connected":true,"injectVersion":{"v":1}})", true},
                      EngineCase{"InjectVersionArray", 500, R"({"connected":true,"injectVersion":[]})", true},
                      EngineCase{"NotConnected", 200, R"({"connected":false,"injectVersion":"3"})", false},
                      EngineCase{"ConnectedAsNumber", 200, R"({"connected":1,"injectVersion":"3"})", false}),
    [](const auto& info) { return info.param.name; });

TEST(SidecarConnectedProbe, NeverAsksTheEngineWithoutChatGptsPage) {
  auto chatgpt = answering(200, testing::targets_json(false));
  auto engine = answering(200, R"({"connected":true,"injectVersion":"3"})");
  EXPECT_FALSE(sidecar_connected(endpoints_on(chatgpt.port(), engine.port())));
  EXPECT_TRUE(engine.requests().empty());
}

// --- who serves the debugging port

// Another program that lists an "app://" page must not pass for ChatGPT:
// the engine would attach to it while the real app runs unprotected.
TEST(ListenerOwner, AForeignServerImitatingChatGptsPageIsForeign) {
  const auto port = unused_port();
  NodeProcess foreign("foreign_debug_port.mjs", {std::to_string(port)},
                      {{"FOREIGN_TARGETS", testing::targets_json(true)}});
  ASSERT_TRUE(testing::wait_for_port(port, true));
  auto engine = answering(200, R"({"connected":true,"injectVersion":"3"})");
  const auto endpoints = endpoints_on(port, engine.port());
  EXPECT_FALSE(chatgpt_page_on_debug_port(endpoints));
  EXPECT_TRUE(debug_port_foreign(endpoints));
  EXPECT_TRUE(debug_endpoint_alive(endpoints));
  EXPECT_FALSE(sidecar_connected(endpoints));
}

// ChatGPT that answers late, or never finishes its answer, is ChatGPT
// without a page: never a foreign program to be closed.
TEST(WhoAnswered, ChatGptAnsweringSlowlyOrNeverIsNotForeign) {
  const std::string list = R"([{"type":"page","url":"app://c/"}])";
  ScriptServer in_1200ms([&list](const RecordedRequest&, Exchange& peer) {
    if (peer.pause(1200ms)) peer.write(http_reply(200, list));
  });
  ScriptServer never([](const RecordedRequest&, Exchange& peer) {
    peer.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[");
    peer.hold();
  });
  for (const auto* server : {&in_1200ms, &never}) {
    const auto endpoints = endpoints_on(server->port());
    EXPECT_FALSE(chatgpt_page_on_debug_port(endpoints));
    EXPECT_FALSE(debug_port_foreign(endpoints));
  }
}

// "/json/list" is read up to 4 MiB: a list at the limit still shows the
// page, a longer one fails the probe, whoever sends it. The cap is tested
// apart from the 1 s limit: the probes get room to read 4 MiB on a busy machine.
TEST(WhoAnswered, AFloodingListFailsAtItsCap) {
  EXPECT_EQ(Endpoints{}.http_timeout, 1s) << "the probes' own limit";
  const std::string page = R"([{"type":"page","url":"app://c/"})";
  std::atomic<bool> flooding = false;
  ScriptServer chatgpt([&page, &flooding](const RecordedRequest&, Exchange& peer) {
    const std::size_t size = flooding ? 64 * 1024 * 1024 : 4 * 1024 * 1024;
    peer.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + page);
    const std::string blanks(1024 * 1024, ' ');
    for (std::size_t sent = page.size(); sent + 1 < size; sent += blanks.size())
      if (!peer.write(blanks.substr(0, std::min(blanks.size(), size - 1 - sent)))) return;
    peer.write("]");
  });
  auto endpoints = endpoints_on(chatgpt.port());
  endpoints.http_timeout = 10min;
  flooding = false;
  EXPECT_TRUE(chatgpt_page_on_debug_port(endpoints)) << "exactly 4 MiB";
  flooding = true;
  EXPECT_FALSE(chatgpt_page_on_debug_port(endpoints)) << "64 MiB";
  EXPECT_FALSE(debug_port_foreign(endpoints)) << "still ChatGPT, without a page";
}

// Whoever answered must be known to be ChatGPT: tables that cannot be read
// make the port foreign and its page untrusted.
TEST(WhoAnswered, AnOwnerThatCannotBeReadIsForeign) {
  auto server = answering(200, testing::targets_json(true));
  auto endpoints = endpoints_on(server.port());
  ASSERT_TRUE(chatgpt_page_on_debug_port(endpoints));
  TempFolder no_tables("qs-no-proc");
  endpoints.tables.proc_root = no_tables.path();
  EXPECT_FALSE(chatgpt_page_on_debug_port(endpoints));
  EXPECT_TRUE(debug_port_foreign(endpoints));
}

// A neighbour that takes every connection and then resets it, or closes it
// without reading: the port is open and it is not ChatGPT's, however short
// the connection lived.
TEST(WhoAnswered, ANeighbourThatResetsOrClosesAtOnceIsForeign) {
  for (const char* rudeness : {"reset", "close"}) {
    const auto port = unused_port();
    NodeProcess neighbour("foreign_debug_port.mjs", {std::to_string(port)}, {{"FOREIGN_RUDE", rudeness}});
    ASSERT_TRUE(testing::wait_for_port(port, true)) << rudeness;
    const auto endpoints = endpoints_on(port);
    EXPECT_TRUE(debug_port_foreign(endpoints)) << rudeness;
    EXPECT_FALSE(chatgpt_page_on_debug_port(endpoints)) << rudeness;
    EXPECT_FALSE(debug_endpoint_alive(endpoints)) << rudeness;
  }
}

// One listening socket held by ChatGPT and by another program (a child that
// inherited it) could hand our connection to either: foreign. Nothing
// accepts here, so the listener's holders decide.
TEST(WhoAnswered, AListenerAlsoHeldByAnotherProgramIsForeign) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);  // inheritable on purpose
  ASSERT_GE(listener, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto endpoints = endpoints_on(ntohs(address.sin_port));
  EXPECT_FALSE(debug_port_foreign(endpoints)) << "held by ChatGPT alone";

  pid_t child = 0;
  const char* argv[] = {"sleep", "30", nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  EXPECT_TRUE(debug_port_foreign(endpoints)) << "held by ChatGPT and by another program";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(listener);
}

// --- probes that use the supervisor's state

class SupervisorProbes : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedPlatform> platform = std::make_shared<ScriptedPlatform>();
  PortServer chatgpt{unused_port()};
  std::shared_ptr<ChatGptSupervisor> supervisor =
      new_chatgpt_supervisor(platform, {.clock = clock, .endpoints = endpoints_on(chatgpt.port())});
};

TEST_F(SupervisorProbes, AReloadIsAPageGoneUnder5sWhileThePortStaysOpen) {
  bool page = true;
  chatgpt.on("/json/list", [&page] { return testing::targets_json(page); });
  ASSERT_TRUE(chatgpt.start());
  EXPECT_FALSE(supervisor->chatgpt_reloading()) << "the page is there";
  EXPECT_TRUE(supervisor->page_seen_elapsed()) << "and that sighting is recorded";
  page = false;
  clock->advance(4900ms);
  EXPECT_TRUE(supervisor->chatgpt_reloading());
  clock->advance(100ms);
  EXPECT_FALSE(supervisor->chatgpt_reloading());
}

TEST_F(SupervisorProbes, NoReloadWithThePortClosedOrNoSighting) {
  chatgpt.on("/json/list", testing::targets_json(false));
  ASSERT_TRUE(chatgpt.start());
  EXPECT_FALSE(supervisor->chatgpt_reloading()) << "never seen";
  supervisor->mark_page_seen();
  chatgpt.stop();
  EXPECT_FALSE(supervisor->chatgpt_reloading()) << "port closed";
}

struct StatusCase {
  const char* name;
  bool running;
  bool installed;
  bool page;
  bool blocked;
  const char* json;

  friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }
};

class StatusProbe : public SupervisorProbes, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusProbe, AnswersTheCompactStatusRecord) {
  const auto& c = GetParam();
  platform->running = c.running;
  platform->installed = c.installed;
  chatgpt.on("/json/list", testing::targets_json(c.page));
  ASSERT_TRUE(chatgpt.start());
  if (c.blocked) supervisor->mark_port_blocked();
  const auto calls_before = platform->calls().size();
  const auto status = supervisor->chatgpt_status_probe();
  EXPECT_EQ(to_json_text(status), c.json);
  const auto calls = platform->calls();
  ASSERT_GE(calls.size(), calls_before + 2);
  EXPECT_EQ(calls[calls_before], "chatgpt_running");
  EXPECT_EQ(calls[calls_before + 1], "chatgpt_installed") << "asked even while ChatGPT runs";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusProbe,
    ::testing::Values(
        StatusCase{"NothingThere", false, false, false, false,
                   R"({"installed":false,"running":false,"cdpReady":false,"portBlocked":false})"},
        StatusCase{"RunningButInstallCacheMissedIt", true, false, false, false,
                   R"({"installed":true,"running":true,"cdpReady":false,"portBlocked":false})"},
        StatusCase{"Protected", true, true, true, false,
                   R"({"installed":true,"running":true,"cdpReady":true,"portBlocked":false})"},
        StatusCase{"PortBlocked", false, true, false, true,
                   R"({"installed":true,"running":false,"cdpReady":false,"portBlocked":true})"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qs::chatgpt
