/*
 * Runs the commands that talk to the engine against a local script server and checks both
 * directions: the request the engine receives, and the value or error text the caller gets back. A
 * test scripts the reply in a handler, passes the server's port to a command, then inspects the
 * Result or the requests the server recorded. Reply handling and request shapes are table-driven,
 * one row per case. The remaining tests cover an engine that is down, silent, stalled or sending
 * too much, and the settings push, which also needs a Backend with a supervisor.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "command_rig.hpp"
#include "commands/forwarding.hpp"
#include "commands/sidecar_request.hpp"
#include "support/files.hpp"
#include "support/ports.hpp"
#include "support/script_server.hpp"

namespace qs::commands {
namespace {

using namespace std::chrono_literals;
using namespace qs::test;

TEST(SidecarRequest, EngineDownIsStillStartingWithTheClientsText) {
  // No script server is started on this port, so the request fails before there is any reply to
  // interpret.
  const auto port = free_port();
  const auto result = get_activity(port);
  ASSERT_FALSE(result);
  const auto& text = result.error().message;
  EXPECT_TRUE(text.starts_with("Quillshade is still starting (")) << text;
  EXPECT_TRUE(text.ends_with(")")) << text;
  // The text in the parentheses has to name the full address that was tried, port and path
  // included.
  EXPECT_NE(text.find("http://127.0.0.1:" + std::to_string(port) + "/activity"), std::string::npos) << text;
}

// What the engine answers and what the page gets for it.
struct ReplyCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  int status;
  std::string body;
  std::string content_type;
  // Whether the Result holds a value. This follows the status alone: a 200 with an unreadable body
  // still succeeds, a 302 with good JSON does not.
  bool succeeds;
  std::string expected;  // the value written compactly, or the error text
};

class EngineReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(EngineReply, BecomesValueOrErrorText) {
  const auto& c = GetParam();
  // The handler keeps a reference to the parameter, which GoogleTest keeps alive for the whole
  // test and so longer than the server.
  ScriptServer engine([&c](const RecordedRequest&, Exchange& peer) {
    peer.write(http_reply(c.status, c.body, c.content_type));
  });
  const auto result = get_desktop_features(engine.port());
  if (c.succeeds) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(json::write_compact(*result), c.expected);
  } else {
    ASSERT_FALSE(result) << json::write_compact(*result);
    EXPECT_EQ(result.error().message, c.expected);
  }
}

// The rows fit one rule: a body that isn't JSON counts as an object whose "error" is the body's
// text. With a success status that object is the value, so "ready" gives {"error":"ready"}. With a
// failure status the "error" string is the message, so "Internal crash" comes through as it is and
// an empty body gives an empty message. JSON without a string under "error", such as {"error":5}
// or an array, falls back to "request failed".
INSTANTIATE_TEST_SUITE_P(
    Replies, EngineReply,
    ::testing::Values(
        ReplyCase{"ok_plain_word", 200, "ready", "text/plain", true, R"({"error":"ready"})"},
        ReplyCase{"ok_no_content", 204, "", "", true, R"({"error":""})"},
        ReplyCase{"ok_json_rewritten_sorted_last_duplicate_wins", 200, " {\"b\":1,\"a\":[true],\"b\":3}\n",
                  "application/json", true, R"({"a":[true],"b":3})"},
        ReplyCase{"ok_trailing_text_is_not_json", 200, "{} x", "application/json", true, R"({"error":"{} x"})"},
        ReplyCase{"ok_latin1_body_decoded", 200, "\"caf\xE9\"", "application/json; charset=latin1", true,
                  "\"caf\xC3\xA9\""},
        ReplyCase{"ok_last_success_status", 299, R"({"done":true})", "application/json", true, R"({"done":true})"},
        // Only 200 to 299 succeed: a redirect with a readable body is still a failure.
        ReplyCase{"redirect_is_a_failure", 302, R"({"moved":true})", "application/json", false, "request failed"},
        ReplyCase{"redirect_error_text_passed_through", 302, R"({"error":"moved"})", "application/json", false,
                  "moved"},
        ReplyCase{"error_text_passed_through", 500, R"({"error":"model crashed","code":7})", "application/json",
                  false, "model crashed"},
        ReplyCase{"error_without_error_member", 404, R"({"detail":"no route"})", "application/json", false,
                  "request failed"},
        ReplyCase{"error_member_not_a_string", 404, R"({"error":5})", "application/json", false,
                  "request failed"},
        ReplyCase{"error_array_body", 502, R"(["error"])", "application/json", false, "request failed"},
        ReplyCase{"empty_body_gives_empty_text", 400, "", "", false, ""},
        ReplyCase{"non_json_body_is_the_text", 500, "Internal crash", "text/plain", false, "Internal crash"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each forwarding command's request as the engine receives it.
struct RouteCase {
  const char* name;
  // Takes only the port, so commands with different arguments fit one table; each row's lambda
  // supplies the rest.
  std::function<Result<json::Json>(std::uint16_t port)> command;
  std::string method;
  std::string path;
  std::optional<std::string> body;  // nullopt: no body and no content type
};

class ForwardedRequest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ForwardedRequest, CarriesItsMethodPathAndExactBody) {
  const auto& c = GetParam();
  ScriptServer engine([](const RecordedRequest&, Exchange& peer) { peer.write(http_reply(200, R"({"ok":true})")); });
  const auto result = c.command(engine.port());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(json::write_compact(*result), R"({"ok":true})");

  const auto requests = engine.requests();
  // Stops the test here if nothing was recorded, since the lines below index the first request. It
  // also catches a command that sends its request twice.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, c.method);
  EXPECT_EQ(requests[0].path, c.path);
  if (c.body) {
    EXPECT_EQ(requests[0].body, *c.body);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
  } else {
    EXPECT_EQ(requests[0].body, "");
    EXPECT_FALSE(requests[0].header("content-type"));
  }
}

// The keys are out of alphabetical order here, so the expected bodies, which begin with baseUrl
// and end with wantLoaded, show that the query is written out again with sorted keys.
const json::Json kQuery = json::Json::parse(R"({"wantLoaded":true,"baseUrl":"http://127.0.0.1:11434","model":"m"})");

INSTANTIATE_TEST_SUITE_P(
    Commands, ForwardedRequest,
    ::testing::Values(
        RouteCase{"get_activity", [](auto port) { return get_activity(port); }, "GET", "/activity", std::nullopt},
        RouteCase{"get_desktop_features", [](auto port) { return get_desktop_features(port); }, "GET",
                  "/desktop/features", std::nullopt},
        RouteCase{"clear_session_sends_empty_object", [](auto port) { return clear_session(port); }, "POST",
                  "/session/clear", "{}"},
        RouteCase{"model_test_null_query", [](auto port) { return model_test(nullptr, port); }, "POST",
                  "/desktop/model-test", "null"},
        RouteCase{"model_test_query_sorted", [](auto port) { return model_test(kQuery, port); }, "POST",
                  "/desktop/model-test", R"({"baseUrl":"http://127.0.0.1:11434","model":"m","wantLoaded":true})"},
        RouteCase{"model_status", [](auto port) { return model_status(kQuery, port); }, "POST",
                  "/desktop/model-status", R"({"baseUrl":"http://127.0.0.1:11434","model":"m","wantLoaded":true})"},
        RouteCase{"set_entities_wraps_list",
                  [](auto port) { return set_entities(json::Json::parse(R"({"entries":[],"categories":["Ids"]})"), port); },
                  "POST", "/desktop/entities", R"({"list":{"categories":["Ids"],"entries":[]}})"},
        RouteCase{"set_detection_patch_unchanged",
                  [](auto port) { return set_detection(json::Json::parse(R"({"timeoutMs":90000})"), port); }, "POST",
                  "/desktop/detection", R"({"timeoutMs":90000})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine's time-out, shortened, through the same request path.
TEST(SidecarRequest, HeadThatNeverComesIsStillStartingButStalledBodyIsTheBareText) {
  ScriptServer engine([](const RecordedRequest& request, Exchange& peer) {
    // Promises 50 bytes and sends 6, so the client has a complete head but keeps waiting for the
    // body. Any other path gets no bytes at all.
    if (request.path == "/body-stalls") peer.write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"ok\":");
    peer.hold();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto no_head = sidecar_request(Method::Post, "/head-never-comes", nullptr, 300ms, engine.port());
  const auto stalled = sidecar_request(Method::Post, "/body-stalls", nullptr, 300ms, engine.port());
  // The two waits of 300 ms run one after the other, about 600 ms together. The wide bound
  // tolerates a slow machine yet still fails if the short time-out is ignored for a very long one.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  ASSERT_FALSE(no_head);
  EXPECT_TRUE(no_head.error().message.starts_with("Quillshade is still starting (")) << no_head.error().message;
  EXPECT_NE(no_head.error().message.find("timed out"), std::string::npos) << no_head.error().message;

  ASSERT_FALSE(stalled);
  // Once a head has arrived the engine is evidently up, so the time-out must not be reported as
  // still starting.
  EXPECT_FALSE(stalled.error().message.starts_with("Quillshade is still starting")) << stalled.error().message;
  EXPECT_NE(stalled.error().message.find("timed out"), std::string::npos) << stalled.error().message;
}

// The engine's data reaches the page up to 16 MiB; anything larger fails
// the request instead of being held in memory whole.
TEST(SidecarRequest, ForwardedDataIsCappedAt16MiB) {
  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  ScriptServer engine([](const RecordedRequest& request, Exchange& peer) {
    // The path picks the size: get_activity receives exactly the limit, get_desktop_features one
    // byte more.
    const std::size_t size = request.path == "/activity" ? kLimit : kLimit + 1;
    // A JSON text of exactly that size: a string of padding.
    peer.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n\"");
    const std::string chunk(1024 * 1024, 'x');
    // Counting starts at 2 for the two quotes, so the padding is size - 2 bytes. At the limit that
    // is fifteen full chunks and a last one of 1 MiB - 2. A failed write ends the reply early, as
    // when the client stops reading an oversized body.
    for (std::size_t sent = 2; sent < size; sent += chunk.size())
      if (!peer.write(chunk.substr(0, std::min(chunk.size(), size - sent)))) return;
    peer.write("\"");
  });
  const auto at_limit = get_activity(engine.port());
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  // The quotes count towards the body's size but not towards the parsed string.
  EXPECT_EQ(at_limit->get<std::string>().size(), kLimit - 2);

  const auto over = get_desktop_features(engine.port());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "error reading the response body from http://127.0.0.1:" +
                                      std::to_string(engine.port()) +
                                      "/desktop/features: the reply's body is larger than 16777216 bytes");
}

class PushCdpConfig : public ::testing::Test {
 protected:
  // Declared before the backend because the backend's initialiser uses its path; members are also
  // destroyed in reverse, so the folder outlives the backend.
  TempFolder folder;
  // The script servers here stand in for the engine.
  state::Backend backend{settings::load_settings(folder.path()), testing::stand_in_engine_supervisor(folder.path()),
                         nullptr, nullptr};
};

// Without an engine supervisor there is no engine of ours: nothing is pushed.
TEST_F(PushCdpConfig, NothingIsPushedWithoutAnEngineSupervisor) {
  ScriptServer engine([](const RecordedRequest&, Exchange& peer) { peer.write(http_reply(200, "{}")); });
  // The server is listening on the very port passed below, so an empty record can only come from
  // the missing supervisor, not from an unreachable engine.
  backend.sidecar = nullptr;
  push_cdp_config(backend, engine.port());
  EXPECT_TRUE(engine.requests().empty());
}

TEST_F(PushCdpConfig, PostsTheThreeSwitchesInSortedOrder) {
  ScriptServer engine([](const RecordedRequest&, Exchange& peer) { peer.write(http_reply(200, "{}")); });
  push_cdp_config(backend, engine.port());
  // Changes one switch between the pushes. The second body differs only in "enabled", which shows
  // that each push reads the current settings.
  backend.settings->settings_set_enabled(false);
  push_cdp_config(backend, engine.port());

  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/cdp-config");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"enabled":true,"remember":true,"review":true})");
  EXPECT_EQ(requests[1].body, R"({"enabled":false,"remember":true,"review":true})");
}

TEST_F(PushCdpConfig, GivesUpAtItsTimeOutWhenTheEngineNeverAnswers) {
  ScriptServer engine([](const RecordedRequest&, Exchange& peer) { peer.hold(); });
  const auto started = std::chrono::steady_clock::now();
  push_cdp_config(backend, engine.port(), 300ms);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Shows that the call blocks for its time-out instead of returning at once; the bound sits 50 ms
  // below it to allow for timer inaccuracy.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 20s);
  // The request did reach the engine, and running out of time does not lead to a second attempt.
  EXPECT_EQ(engine.requests().size(), 1u);
}

}  // namespace
}  // namespace qs::commands
