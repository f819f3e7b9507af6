/*
 * Runs the HTTP client's send and port_open against peers on loopback and checks replies,
 * framings, limits, time-outs and the connection hook. Typically a test starts a ScriptServer
 * whose script plays the peer, builds a request with get, sends it, and then looks at the result
 * or at what the server recorded. Failures are told apart by stage: BeforeHead while no complete
 * reply head has come, Body after that. Peers that stall would go on far beyond the time allowed,
 * so the client itself has to end the exchange.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <filesystem>

#include "support/ports.hpp"
#include "support/script_server.hpp"

namespace qs::net {
namespace {

using namespace std::chrono_literals;
using namespace qs::test;

// The method and body keep the defaults of Request; tests that post set them afterwards. The
// time-out covers the whole exchange, so tests of slow peers pass their own.
Request get(std::uint16_t port, std::string path, std::chrono::milliseconds timeout = 5s) {
  Request request;
  request.port = port;
  request.path = std::move(path);
  request.timeout = timeout;
  return request;
}

TEST(HttpSend, HandsBackStatusAndDecodedBody) {
  ScriptServer server([](const RecordedRequest& request, Exchange& peer) {
    if (request.path == "/latin") {
      peer.write(http_reply(500, "caf\xE9", "text/plain; charset=iso-8859-1"));
    } else {
      peer.write(http_reply(201, "{\"a\":1}"));
    }
  });
  const auto json = send(get(server.port(), "/json"));
  ASSERT_TRUE(json) << json.error().message;
  EXPECT_EQ(json->status, 201);
  EXPECT_EQ(json->body, "{\"a\":1}");

  // An error status is still a reply: send succeeds with 500. The Latin-1 byte E9 reaches the
  // caller as the UTF-8 pair C3 A9.
  const auto latin = send(get(server.port(), "/latin"));
  ASSERT_TRUE(latin) << latin.error().message;
  EXPECT_EQ(latin->status, 500);
  EXPECT_EQ(latin->body, "caf\xC3\xA9");
}

// The ways a reply can mark where its body ends.
struct FramingCase {
  const char* name;
  std::string raw_reply;
  int status;
  std::string body;
};

class ReplyFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ReplyFraming, ReadsTheWholeBody) {
  // The script sends the raw bytes and returns. The until_close case names no length, so its end
  // is the connection closing after that.
  ScriptServer server([](const RecordedRequest&, Exchange& peer) { peer.write(GetParam().raw_reply); });
  const auto result = send(get(server.port(), "/activity"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, GetParam().status);
  EXPECT_EQ(result->body, GetParam().body);
}

// In the chunked case 4 bytes, {"a", and 3 bytes, :1}, join to the 7-byte body, and the extension
// ;x=y is not part of it. The interim 100 must be skipped, or its status would be reported instead
// of 200.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyFraming,
    ::testing::Values(
        FramingCase{"content_length", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}", 200, "{\"a\":1}"},
        FramingCase{"chunked",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n3;x=y\r\n:1}\r\n0\r\n\r\n",
                    200, "{\"a\":1}"},
        FramingCase{"until_close", "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\nmissing", 404, "missing"},
        FramingCase{"no_content", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        FramingCase{"interim_reply_first",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpSend, PostCarriesTheJsonBodyAndGetCarriesNone) {
  ScriptServer server([](const RecordedRequest&, Exchange& peer) { peer.write(http_reply(204, "")); });
  auto post = get(server.port(), "/cdp-config");
  post.method = "POST";
  post.json_body = R"({"enabled":false})";
  ASSERT_TRUE(send(post));
  ASSERT_TRUE(send(get(server.port(), "/activity")));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/cdp-config");
  EXPECT_EQ(requests[0].body, R"({"enabled":false})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/activity");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[1].header("content-type"));
  // A GET may leave the length out or state 0; both mean no body.
  EXPECT_EQ(requests[1].header("content-length").value_or("0"), "0");
}

// A body larger than what the connection buffers goes out as the peer
// takes it: whole, however often the socket is full on the way.
TEST(HttpSend, ABodyLargerThanTheConnectionsBuffersArrivesWhole) {
  ScriptServer server([](const RecordedRequest&, Exchange& peer) { peer.write(http_reply(204, "")); });
  auto post = get(server.port(), "/desktop/entities", 30s);
  post.method = "POST";
  // 16 << 20 is 16777216, so with the two quotes the body has 16777218 bytes. The quotes keep it a
  // valid JSON string.
  post.json_body = "\"" + std::string(16 << 20, 'x') + "\"";
  const auto result = send(post);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, 204);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.size(), post.json_body->size());
  EXPECT_EQ(requests[0].body, *post.json_body);
}

TEST(HttpSend, NothingListeningFailsBeforeTheHeadAndNamesTheUrl) {
  const auto port = free_port();
  const auto started = std::chrono::steady_clock::now();
  // The time-out is well above the 10 s checked below, so a client that waited it out would fail
  // the test.
  const auto result = send(get(port, "/activity", 20s));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, HttpError::Stage::BeforeHead);
  EXPECT_NE(result.error().message.find("http://127.0.0.1:" + std::to_string(port) + "/activity"), std::string::npos)
      << result.error().message;
  // Refused at once, not after the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// Peers that never finish, each cut by the one total time-out of the request.
struct StallCase {
  const char* name;
  Script script;
  HttpError::Stage stage;
};

class TotalTimeout : public ::testing::TestWithParam<StallCase> {};

TEST_P(TotalTimeout, CutsTheExchangeAtTheDeadline) {
  constexpr auto kBudget = 400ms;
  ScriptServer server(GetParam().script);
  const auto started = std::chrono::steady_clock::now();
  const auto result = send(get(server.port(), "/desktop/model-test", kBudget));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, GetParam().stage);
  EXPECT_NE(result.error().message.find("timed out"), std::string::npos) << result.error().message;
  // The lower bound shows that the client used its budget rather than failing early; 50 ms of
  // slack allow for coarse timers.
  EXPECT_GE(elapsed, kBudget - 50ms);
  // Generous: the peers below would keep going for a minute or more.
  EXPECT_LT(elapsed, kBudget + 10s);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, TotalTimeout,
    ::testing::Values(
        StallCase{"head_never_comes", [](const RecordedRequest&, Exchange& peer) { peer.hold(); },
                  HttpError::Stage::BeforeHead},
        StallCase{"head_trickles",
                  [](const RecordedRequest&, Exchange& peer) {
                    // The head has 2028 bytes; at one per 50 ms it would take about 101 s, while
                    // the client gives up after 400 ms. The closing blank line never comes, so the
                    // stage is BeforeHead.
                    const std::string head = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(2000, 'x');
                    for (const char c : head) {
                      if (!peer.write(std::string(1, c)) || !peer.pause(50ms)) return;
                    }
                  },
                  HttpError::Stage::BeforeHead},
        StallCase{"body_stalls",
                  [](const RecordedRequest&, Exchange& peer) {
                    // The head is complete and 6 of the promised 100 bytes follow, so the time-out
                    // falls in the body.
                    peer.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\":");
                    peer.hold();
                  },
                  HttpError::Stage::Body},
        StallCase{"body_trickles",
                  [](const RecordedRequest&, Exchange& peer) {
                    // A byte every 50 ms never lets a single read time out.
                    peer.write("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n");
                    // 2000 bytes at 50 ms each would take 100 s.
                    for (int i = 0; i < 2000; ++i) {
                      if (!peer.write(" ") || !peer.pause(50ms)) return;
                    }
                  },
                  HttpError::Stage::Body}),
    [](const auto& info) { return std::string(info.param.name); });

// A body over the request's limit fails the request, however it is framed,
// without the program reading on to the peer's end.
struct FloodCase {
  const char* name;
  std::function<void(Exchange&, std::size_t)> reply;  // given the body size to send
};

class BodyLimit : public ::testing::TestWithParam<FloodCase> {};

TEST_P(BodyLimit, ALargerBodyFailsAndOneAtTheLimitIsRead) {
  constexpr std::size_t kLimit = 1024 * 1024;
  ScriptServer server([](const RecordedRequest& request, Exchange& peer) {
    // The path carries the size to send: "/1048576" without its slash is 1048576.
    GetParam().reply(peer, std::stoul(request.path.substr(1)));
  });
  auto at_limit = get(server.port(), "/" + std::to_string(kLimit));
  // The limit is inclusive: a body of just this size must be read whole.
  at_limit.max_body_bytes = kLimit;
  const auto read = send(at_limit);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->body.size(), kLimit);

  // The peer would go on for 64 MiB.
  auto over = get(server.port(), "/" + std::to_string(64 * kLimit));
  over.max_body_bytes = kLimit;
  const auto started = std::chrono::steady_clock::now();
  const auto failed = send(over);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().stage, HttpError::Stage::Body);
  EXPECT_NE(failed.error().message.find("the reply's body is larger than 1048576 bytes"), std::string::npos)
      << failed.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, BodyLimit,
    ::testing::Values(
        FloodCase{"content_length",
                  [](Exchange& peer, std::size_t size) {
                    peer.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
                    const std::string chunk(64 * 1024, 'x');
                    // The write sits in the loop condition, so the script stops once a write
                    // fails, as when the client has hung up. substr cuts the last piece to what is
                    // left; 1 MiB goes out as 16 pieces of 64 KiB.
                    for (std::size_t sent = 0; sent < size && peer.write(chunk.substr(0, size - sent)); sent += chunk.size()) {
                    }
                  }},
        FloodCase{"chunked",
                  [](Exchange& peer, std::size_t size) {
                    peer.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                    const std::string chunk(64 * 1024, 'x');
                    for (std::size_t sent = 0; sent < size; sent += chunk.size()) {
                      const auto part = chunk.substr(0, std::min(chunk.size(), size - sent));
                      char size_line[32];
                      // Chunk sizes are hexadecimal: a full part of 65536 bytes is announced as
                      // 10000.
                      std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
                      if (!peer.write(size_line + part + "\r\n")) return;
                    }
                    peer.write("0\r\n\r\n");
                  }},
        FloodCase{"until_close",
                  [](Exchange& peer, std::size_t size) {
                    // Nothing announces the size here, so the client can notice the excess only by
                    // counting what arrives.
                    peer.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                    const std::string chunk(64 * 1024, 'x');
                    for (std::size_t sent = 0; sent < size && peer.write(chunk.substr(0, size - sent)); sent += chunk.size()) {
                    }
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpSend, AChunkAnnouncedBeyondTheLimitFailsAtOnce) {
  ScriptServer server([](const RecordedRequest&, Exchange& peer) {
    // The size line announces 2^64 - 1 bytes, yet two follow and the peer holds. Failing on the
    // announced size gives the limit message; waiting for the data would end in a time-out
    // instead. The request sets no limit, so the default of 1048576 applies.
    peer.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nxx");
    peer.hold();
  });
  const auto result = send(get(server.port(), "/", 20s));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("the reply's body is larger than 1048576 bytes"), std::string::npos)
      << result.error().message;
}

// The hook sees the connection's two ends while it is open: when the reply
// begins, or, for a peer that never answers, before the request gives up.
TEST(HttpSend, TheHookSeesBothEndsOnceWhileConnected) {
  ScriptServer answering([](const RecordedRequest&, Exchange& peer) { peer.write(http_reply(200, "{}")); });
  ScriptServer silent([](const RecordedRequest&, Exchange& peer) { peer.hold(); });
  // The silent peer makes send fail after 500 ms, so the result is ignored; the hook must have run
  // in both cases.
  for (const auto* server : {&answering, &silent}) {
    int calls = 0;
    ConnectionEnds seen;
    auto request = get(server->port(), "/json/list", 500ms);
    request.while_connected = [&](const ConnectionEnds& ends) {
      ++calls;
      seen = ends;
    };
    (void)send(request);
    EXPECT_EQ(calls, 1);
    // The remote end is the server; the local port is picked by the system, so it can only be
    // checked for not being 0.
    const IpEndpoint loopback{IpEndpoint::Family::V4, {127, 0, 0, 1}, server->port()};
    EXPECT_EQ(seen.remote, loopback);
    EXPECT_EQ(seen.local.family, IpEndpoint::Family::V4);
    EXPECT_NE(seen.local.port, 0);
  }
  // Such a request leaves the connection open for the look; others ask to close it.
  const auto requests = answering.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("connection"));
  ASSERT_TRUE(send(get(answering.port(), "/")));
  EXPECT_EQ(answering.requests().back().header("connection"), "close");
}

#ifndef _WIN32
// Our socket, as the file it is in this process: "socket:[inode]".
std::string socket_file_with_local_port(std::uint16_t port) {
  // Looks through this process's open files for the socket whose own port is `port`. The server
  // runs in the same process, but its end of the connection has the server's port, so the client's
  // end is the one found. The result is empty when there is no such socket.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port) != port) continue;
    std::error_code error;
    // The error_code form returns an empty path instead of throwing when the link cannot be read.
    return std::filesystem::read_symlink(entry.path(), error).string();
  }
  return {};
}

// A peer that takes the connection but never reads: the body stops going
// out once the buffers are full, and the request ends at its deadline.
TEST(HttpSend, ABodyThePeerNeverReadsEndsAtTheDeadline) {
  // A plain listener on which accept is never called: the kernel completes the handshake from the
  // backlog, so the client connects and sends while nobody reads.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  constexpr auto kBudget = 400ms;
  auto post = get(ntohs(address.sin_port), "/desktop/entities", kBudget);
  post.method = "POST";
  // 64 << 20 is 67108864 bytes, far beyond what the two sockets buffer, so sending must stall.
  post.json_body = "\"" + std::string(64 << 20, 'x') + "\"";
  const auto started = std::chrono::steady_clock::now();
  const auto result = send(post);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ::close(listener);
  ASSERT_FALSE(result);
  // The stage tells how far the reply came, not the request: part of the body has gone out, but no
  // head has come back.
  EXPECT_EQ(result.error().stage, HttpError::Stage::BeforeHead);
  EXPECT_NE(result.error().message.find("timed out"), std::string::npos) << result.error().message;
  EXPECT_GE(elapsed, kBudget - 50ms);
  EXPECT_LT(elapsed, kBudget + 10s);
}

// A child started while a request's connection is open (the engine,
// ChatGPT) must not inherit that connection.
TEST(HttpSend, AChildStartedMeanwhileDoesNotInheritTheConnection) {
  ScriptServer server([](const RecordedRequest&, Exchange& peer) { peer.write(http_reply(200, "{}")); });
  std::string ours;
  std::string childs_files;
  auto request = get(server.port(), "/");
  request.while_connected = [&](const ConnectionEnds& ends) {
    // Both steps happen in the hook because the connection must still be open, for us to find it
    // and for the child to have something to inherit.
    ours = socket_file_with_local_port(ends.local.port);
    // /proc/self is ls itself, so the listing shows what came through popen's shell into a new
    // program.
    if (FILE* child = popen("ls -l /proc/self/fd", "r")) {
      char buffer[4096];
      while (const auto got = std::fread(buffer, 1, sizeof buffer, child)) childs_files.append(buffer, got);
      pclose(child);
    }
  };
  ASSERT_TRUE(send(request));
  // These checks keep the last one from passing on nothing: an empty listing would contain no
  // socket either.
  ASSERT_TRUE(ours.starts_with("socket:[")) << ours;
  ASSERT_FALSE(childs_files.empty());
  // The inode in the link names the same socket in whichever process holds it, so the two texts
  // can be compared.
  EXPECT_EQ(childs_files.find(ours), std::string::npos) << childs_files;
}
#endif

TEST(PortOpen, TellsAListeningPortFromAClosedOne) {
  // The script does nothing, as a completed connection is enough for the port to count as open.
  ScriptServer server([](const RecordedRequest&, Exchange&) {});
  EXPECT_TRUE(port_open("127.0.0.1", server.port(), 2000ms));
  EXPECT_FALSE(port_open("127.0.0.1", free_port(), 2000ms));
}

}  // namespace
}  // namespace qs::net
