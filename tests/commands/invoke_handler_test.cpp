#include "commands/invoke_handler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "chatgpt/supervisor.hpp"
#include "command_rig.hpp"
#include "commands/forwarding.hpp"
#include "sidecar/supervisor.hpp"
#include "support/files.hpp"
#include "support/ports.hpp"
#include "support/script_server.hpp"

namespace qs::commands {
namespace {

using namespace std::chrono_literals;
using namespace qs::test;
using testing::call_of;
using testing::RecordingApp;
using testing::RecordingPlatform;
using testing::RecordingResponder;

// The dispatcher against a recording engine and application.
class Dispatcher : public ::testing::Test {
 protected:
  // Echoes the request path as JSON, so an answer shows which engine route produced it. A model
  // test whose body is the JSON string "slow" is held without a reply instead, which keeps that
  // one request pending until the server stops.
  ScriptServer engine{[](const RecordedRequest& request, Exchange& peer) {
    if (request.path == "/desktop/model-test" && request.body == "\"slow\"") return peer.hold();
    peer.write(http_reply(200, R"({"from":")" + request.path + "\"}"));
  }};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  // Must stay below the engine member: members are initialised in declaration order, and this one
  // reads the script server's port.
  fw::InvokeHandler handler = make_invoke_handler({.engine_port = engine.port()});

  // Registers a Backend with a real settings store in a scratch folder, and
  // an engine supervisor that takes the script server for its engine (or,
  // with `real_rule`, only an engine process it started itself).
  std::shared_ptr<state::Backend> manage_backend(bool real_rule = false) {
    auto backend = std::make_shared<state::Backend>();
    backend->settings = settings::load_settings(folder.path());
    backend->platform = platform;
    sidecar::SidecarOptions engine_options{
        .sidecar_dir = folder.path(), .settings_path = backend->settings->path(), .port = engine.port()};
    // An empty optional means no objection to the peer. The script server runs inside this test
    // process and was not started by the supervisor, so without this override the real rule would
    // refuse it.
    if (!real_rule)
      engine_options.engine_peer_check = [](const net::ConnectionEnds&) { return std::optional<std::string>(); };
    // The supervisor is only constructed, not started; the script server is already listening on
    // the port it was given.
    backend->sidecar = std::make_shared<sidecar::SidecarSupervisor>(engine_options);
    app->manage(backend);
    return backend;
  }

  // Dispatches one call and waits for its answer.
  std::optional<RecordingResponder::Answer> invoke(std::string command, std::variant<json::Json, fw::RawBytes> payload) {
    // Each call gets a fresh responder, so an answer can't be mistaken for that of an earlier
    // call. An empty result means that the handler did not take the command, or that no answer
    // came while waiting.
    auto responder = std::make_shared<RecordingResponder>();
    auto call = call_of(app, std::move(command), std::move(payload), responder);
    if (!handler(call)) return std::nullopt;
    return responder->wait();
  }

  TempFolder folder;
  std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
};

// A name that differs only in case, blanks, a trailing newline or its separator is not a match,
// and neither is the empty name. The handler must return false and leave the responder unanswered,
// so both are checked.
TEST_F(Dispatcher, NamesMatchWholeAndExactly) {
  for (const auto* name : {"Get_state", "GET_STATE", "get_state ", " get_state", "get_state\n", "get-state", "getState",
                           "plugin:window|close", ""}) {
    auto responder = std::make_shared<RecordingResponder>();
    auto call = call_of(app, name, json::Json::object(), responder);
    EXPECT_FALSE(handler(call)) << '"' << name << '"';
    EXPECT_FALSE(responder->answer()) << name;
  }
  EXPECT_TRUE(engine.requests().empty());
}

// One call that must be rejected, with the exact text the page receives. The flag with_backend
// decides whether a Backend is managed first, which separates argument errors from unmanaged-state
// errors.
struct RefusalCase {
  const char* name;
  std::string command;
  std::variant<json::Json, fw::RawBytes> payload;
  bool with_backend;
  std::string error;
};

class RefusedCall : public Dispatcher, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedCall, AnswersTheErrorTextAndRunsNothing) {
  const auto& c = GetParam();
  if (c.with_backend) manage_backend();
  // Taken after manage_backend has loaded the settings and before the call, so a later difference
  // can only come from the refused command.
  const auto settings_before = c.with_backend ? read_text(folder.path() / "settings.json") : "";

  const auto answer = invoke(c.command, c.payload);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->value, json::Json(c.error));

  // A refusal must come before any side effect: no engine request, no opened link, no platform
  // call and, below, no change to the settings file.
  EXPECT_TRUE(engine.requests().empty());
  EXPECT_TRUE(app->opened().empty());
  EXPECT_TRUE(platform->calls().empty());
  if (c.with_backend) {
    EXPECT_EQ(read_text(folder.path() / "settings.json"), settings_before);
  }
}

// Defined before kForwarded, which copies it while this file's globals are initialised from top to
// bottom.
const json::Json kEmpty = json::Json::object();

// A key that is absent and a key of the wrong type give different texts, and an array payload
// counts as lacking the key. A bytes payload has its own text even when it holds no bytes. The
// engine commands here run without a Backend and still report the argument, so arguments are
// checked before the engine supervisor is looked for. The switch_before_backend case passes a
// valid argument, which leaves the missing state as the reason. The file link is a well-formed
// string and fails later, at the scheme check.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedCall,
    ::testing::Values(
        RefusalCase{"switch_without_enabled", "set_protect", kEmpty, true,
                    "invalid args `enabled` for command `set_protect`: command set_protect missing required key enabled"},
        RefusalCase{"switch_with_text_true", "set_review", json::Json{{"enabled", "true"}}, true,
                    "invalid args `enabled` for command `set_review`: invalid type: string \"true\", expected a boolean"},
        RefusalCase{"switch_with_null", "set_remember", json::Json{{"enabled", nullptr}}, true,
                    "invalid args `enabled` for command `set_remember`: invalid type: null, expected a boolean"},
        RefusalCase{"launch_at_login_with_number", "set_launch_at_login", json::Json{{"enabled", 1}}, true,
                    "invalid args `enabled` for command `set_launch_at_login`: invalid type: integer `1`, expected a "
                    "boolean"},
        RefusalCase{"url_as_number", "open_url", json::Json{{"url", 5}}, false,
                    "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
        RefusalCase{"url_missing", "open_url", kEmpty, false,
                    "invalid args `url` for command `open_url`: command open_url missing required key url"},
        RefusalCase{"arguments_not_an_object", "model_status", json::Json::array({1}), false,
                    "invalid args `query` for command `model_status`: command model_status missing required key query"},
        RefusalCase{"model_test_without_query", "model_test", kEmpty, false,
                    "invalid args `query` for command `model_test`: command model_test missing required key query"},
        RefusalCase{"bytes_payload", "set_entities", fw::RawBytes{1, 2, 3}, false,
                    "invalid args `list` for command `set_entities`: command set_entities expected a value for key "
                    "list but the IPC call used a bytes payload"},
        RefusalCase{"bytes_payload_at_once", "set_launch_at_login", fw::RawBytes{}, true,
                    "invalid args `enabled` for command `set_launch_at_login`: command set_launch_at_login expected a "
                    "value for key enabled but the IPC call used a bytes payload"},
        RefusalCase{"switch_before_backend", "set_protect", json::Json{{"enabled", false}}, false,
                    "state not managed for field `backend` on command `set_protect`. You must call `.manage()` "
                    "before using this command"},
        RefusalCase{"state_before_backend", "get_state", kEmpty, false,
                    "state not managed for field `backend` on command `get_state`. You must call `.manage()` before "
                    "using this command"},
        RefusalCase{"refresh_before_backend", "refresh_chatgpt", kEmpty, false,
                    "state not managed for field `backend` on command `refresh_chatgpt`. You must call `.manage()` "
                    "before using this command"},
        RefusalCase{"accessibility_before_backend", "grant_accessibility", kEmpty, false,
                    "state not managed for field `backend` on command `grant_accessibility`. You must call "
                    "`.manage()` before using this command"},
        RefusalCase{"url_with_other_scheme", "open_url", json::Json{{"url", "file:///etc/passwd"}}, false,
                    "only http, https, mailto and tel links can be opened"}),
    [](const auto& info) { return std::string(info.param.name); });

// For a command that takes any JSON value, a key holding null is present and is forwarded as the
// body null, whereas a missing key is refused. A command without arguments ignores whatever the
// payload holds and sends an empty body.
TEST_F(Dispatcher, AnyValueArgumentsTakeNullAndExtraKeysAreIgnored) {
  manage_backend();
  const auto null_query = invoke("model_test", json::Json{{"query", nullptr}});
  ASSERT_TRUE(null_query && null_query->resolved);
  EXPECT_EQ(null_query->value, json::Json::parse(R"({"from":"/desktop/model-test"})"));

  const auto extra = invoke("get_activity", json::Json{{"enabled", true}, {"url", 3}});
  ASSERT_TRUE(extra && extra->resolved);
  EXPECT_EQ(extra->value, json::Json::parse(R"({"from":"/activity"})"));

  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "null");
  EXPECT_EQ(requests[1].body, "");
}

// The seven engine commands as the page calls them: what the engine must
// receive, and how long the page may be kept waiting for its answer.
struct ForwardCase {
  const char* command;
  json::Json arguments;
  std::string method;
  std::string path;
  std::string body;
  // Read only by the time-out test; the path test ignores it.
  std::chrono::milliseconds timeout;
};

// The page's argument is unwrapped for model_test, model_status and set_detection, so
// {"query":{"model":"m"}} is sent as {"model":"m"}. The command set_entities keeps its wrapper and
// sends {"list":["Ids"]}. The two commands that only read use GET with no body, while
// clear_session posts an empty object.
const ForwardCase kForwarded[] = {
    {"get_activity", kEmpty, "GET", "/activity", "", 3000ms},
    {"model_test", json::Json{{"query", {{"model", "m"}}}}, "POST", "/desktop/model-test", R"({"model":"m"})",
     200000ms},
    {"model_status", json::Json{{"query", {{"wantLoaded", true}}}}, "POST", "/desktop/model-status",
     R"({"wantLoaded":true})", 8000ms},
    {"set_entities", json::Json{{"list", json::Json::array({"Ids"})}}, "POST", "/desktop/entities",
     R"({"list":["Ids"]})", 3000ms},
    {"set_detection", json::Json{{"patch", {{"timeoutMs", 90000}}}}, "POST", "/desktop/detection",
     R"({"timeoutMs":90000})", 3000ms},
    {"get_desktop_features", kEmpty, "GET", "/desktop/features", "", 3000ms},
    {"clear_session", kEmpty, "POST", "/session/clear", "{}", 3000ms},
};

TEST_F(Dispatcher, EachEngineCommandReachesItsOwnEnginePath) {
  manage_backend();
  for (const auto& c : kForwarded) {
    SCOPED_TRACE(c.command);
    const auto answer = invoke(c.command, c.arguments);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->resolved) << answer->text;
    // The script server echoes the path it was asked for, so this shows that the engine's JSON
    // came back to the page as a value.
    EXPECT_EQ(answer->value, json::Json({{"from", c.path}}));
    const auto requests = engine.requests();
    ASSERT_FALSE(requests.empty());
    // The last recorded request belongs to this command, because invoke waited for the answer
    // before the next one is sent.
    EXPECT_EQ(requests.back().method, c.method);
    EXPECT_EQ(requests.back().path, c.path);
    EXPECT_EQ(requests.back().body, c.body);
  }
  // The per-command checks look only at the last request; the total also catches a command that
  // sent more than one.
  EXPECT_EQ(engine.requests().size(), std::size(kForwarded));
}

// Against an engine that accepts and never answers, each command gives up at
// its own time-out with the still-starting text. The model test's 200 seconds
// are too long to wait for: it outlasts the model status check, and its route
// holds the 200 seconds.
TEST_F(Dispatcher, EachEngineCommandGivesUpAtItsOwnTimeOut) {
  // The supervisor is set up for the fixture's engine port, but its replaced peer check ignores
  // the connection it is given, so requests to the silent server pass as well.
  manage_backend();
  ScriptServer silent([](const RecordedRequest&, Exchange& peer) { peer.hold(); });
  auto to_silent = make_invoke_handler({.engine_port = silent.port()});
  std::vector<std::shared_ptr<RecordingResponder>> responders;
  // One start time serves all the calls. They are dispatched without waiting and run side by side,
  // so the test takes about 8 seconds, the longest time-out it waits for, instead of the 23
  // seconds that the six would take in turn.
  const auto started = std::chrono::steady_clock::now();
  for (const auto& c : kForwarded) {
    responders.push_back(std::make_shared<RecordingResponder>());
    auto call = call_of(app, c.command, c.arguments, responders.back());
    ASSERT_TRUE(to_silent(call)) << c.command;
  }

  std::shared_ptr<RecordingResponder> model_test;
  for (std::size_t i = 0; i < std::size(kForwarded); ++i) {
    const auto& c = kForwarded[i];
    SCOPED_TRACE(c.command);
    if (std::string(c.command) == "model_test") {
      // Compares the route's constant with the table, since its expiry is not waited for.
      EXPECT_EQ(MODEL_TEST.timeout, c.timeout);
      model_test = responders[i];
      continue;
    }
    // The wait is far longer than the accepted range, so an answer that is merely late is reported
    // by the upper bound below and not as a missing answer.
    const auto answer = responders[i]->wait(c.timeout + 20s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->resolved);
    const auto text = answer->value.get<std::string>();
    EXPECT_TRUE(text.starts_with("Quillshade is still starting (")) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
    // Uses the time stored with the answer, not the current time. The 3 second set_entities is
    // looked at only after the 8 second model_status has been waited for, yet must still show a
    // time between 2950 and 5500 milliseconds.
    const auto took = answer->at - started;
    EXPECT_GE(took, c.timeout - 50ms);
    EXPECT_LT(took, c.timeout + 2500ms);
  }
  ASSERT_TRUE(model_test);
  EXPECT_FALSE(model_test->answer()) << "the model test is still waiting for the engine";
  silent.stop();  // the held model test now fails
  // Stopping the server ends the call long before its 200 seconds, and waiting for the answer here
  // keeps it from outlasting the test.
  EXPECT_TRUE(model_test->wait());
}

// A program that is not the engine our supervisor started (here this test
// process) answers on the engine port: every engine command and the switch
// push are refused before anything is sent, and the page learns why; the
// same happens with no supervisor at all.
TEST_F(Dispatcher, NothingIsSentToAProgramThatIsNotOurEngine) {
  // With the real rule the script server counts as a foreign program, since this process and not
  // the supervisor opened the port.
  manage_backend(/*real_rule=*/true);
  auto held = "not sent to the engine: port " + std::to_string(engine.port()) + " is held by another program";
#ifndef _WIN32
  // Wine, where the Windows tests run, names no owner of a TCP connection.
  held += " (pid " + std::to_string(::getpid()) + ")";
#endif
  for (const auto& c : kForwarded) {
    SCOPED_TRACE(c.command);
    const auto answer = invoke(c.command, c.arguments);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->resolved);
    EXPECT_EQ(answer->value, held);
  }
  // The save and the push are separate steps: a refused push does not turn the switch command into
  // an error, and the new value is still in the settings file.
  const auto switched = invoke("set_review", json::Json{{"enabled", false}});
  ASSERT_TRUE(switched && switched->resolved) << "the switch itself is saved and answered";
  EXPECT_EQ(testing::settings_file(folder.path())["review"], false);
  EXPECT_TRUE(engine.requests().empty());
}

// No Backend is managed here. Unlike get_state, an engine command does not answer with the
// unmanaged-state text but with its own refusal, and the script server, although listening,
// receives nothing.
TEST_F(Dispatcher, WithoutAnEngineSupervisorNothingIsSent) {
  const auto answer = invoke("set_entities", json::Json{{"list", json::Json::array({"Ada"})}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->value, "not sent to the engine: no engine of ours is running");
  EXPECT_TRUE(engine.requests().empty());
}

TEST_F(Dispatcher, EngineFailureReachesThePageAsAJsonString) {
  // Nothing listens on this port, so the connection itself fails. That failure is reported as the
  // still-starting text even though no Backend is managed, where a listening port would give the
  // no-engine refusal.
  const auto port = free_port();
  auto down = make_invoke_handler({.engine_port = port});
  auto responder = std::make_shared<RecordingResponder>();
  auto call = call_of(app, "clear_session", kEmpty, responder);
  ASSERT_TRUE(down(call));
  const auto answer = responder->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->resolved);
  ASSERT_TRUE(answer->value.is_string());
  const auto text = answer->value.get<std::string>();
  EXPECT_TRUE(text.starts_with("Quillshade is still starting (")) << text;
  // The text names the engine path, which tells the failed command from others.
  EXPECT_NE(text.find("/session/clear"), std::string::npos) << text;
}

TEST_F(Dispatcher, SwitchThroughTheDispatcherSavesPushesAndAnswersNull) {
  manage_backend();
  const auto answer = invoke("set_protect", json::Json{{"enabled", false}});
  ASSERT_TRUE(answer && answer->resolved);
  EXPECT_EQ(answer->value, nullptr);
  EXPECT_EQ(testing::settings_file(folder.path())["enabled"], false);
  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The push carries all three switches and not just the changed one. Here enabled is the new
  // value and the other two are their defaults, and a single request shows that the change was
  // pushed once.
  EXPECT_EQ(requests[0].body, R"({"enabled":false,"remember":true,"review":true})");
}

TEST_F(Dispatcher, AtOnceCommandsAnswerBeforeTheHandlerReturns) {
  manage_backend();
  const std::vector<std::pair<std::string, json::Json>> calls = {
      {"open_url", json::Json{{"url", "https://example.org/x"}}},
      {"request_pro", kEmpty},
      {"send_feedback", kEmpty},
      {"set_launch_at_login", json::Json{{"enabled", false}}},
      {"grant_accessibility", kEmpty},
  };
  for (const auto& [command, payload] : calls) {
    auto responder = std::make_shared<RecordingResponder>();
    auto call = call_of(app, command, payload, responder);
    ASSERT_TRUE(handler(call)) << command;
    // Reads the answer without waiting. Going through invoke would hide an answer that arrives
    // only after the handler has returned.
    const auto answer = responder->answer();
    ASSERT_TRUE(answer) << command;
    EXPECT_TRUE(answer->resolved) << command;
    EXPECT_EQ(answer->value, nullptr) << command;
  }
  const auto opened = app->opened();
  // Of the five commands, open_url, request_pro and send_feedback open a link, in that order; the
  // other two must not.
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], "https://example.org/x");
  EXPECT_TRUE(opened[1].starts_with("mailto:sales@halvorind.com?subject=Upgrade%20to%20Quillshade%20Orvex&body="));
  // The expected system is windows on whichever platform the test runs, as the link text does not
  // depend on the host.
  EXPECT_NE(opened[1].find("Desktop%201.0.2%0ASystem%3A%20windows%0A"), std::string::npos) << opened[1];
  EXPECT_TRUE(opened[2].starts_with("mailto:support@halvorind.com?subject=Quillshade%20Desktop%20Feedback%20%28v1.0.2%29"));
  EXPECT_EQ(testing::settings_file(folder.path())["launchAtLogin"], false);
  EXPECT_EQ(platform->launch_at_login_applied(), std::vector<bool>{false});
  EXPECT_TRUE(platform->called("request_accessibility"));
}

// Runs without a Backend, which the mail commands do not need. The opener's message becomes the
// rejected answer word for word.
TEST_F(Dispatcher, OpenerFailureIsTheAnswer) {
  app->fail_opening_with("no handler for this link");
  const auto answer = invoke("send_feedback", kEmpty);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->value, json::Json("no handler for this link"));
}

// Quitting must work before start-up has registered a Backend, so it can't be refused with the
// unmanaged-state text.
TEST_F(Dispatcher, QuitBeforeTheBackendExistsStillExitsWithZero) {
  const auto answer = invoke("quit", kEmpty);
  ASSERT_TRUE(answer && answer->resolved);
  EXPECT_EQ(answer->value, nullptr);
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(Dispatcher, SlowEngineRequestDoesNotDelayALaterCommand) {
  manage_backend();
  auto slow = std::make_shared<RecordingResponder>();
  auto slow_call = call_of(app, "model_test", json::Json{{"query", "slow"}}, slow);
  ASSERT_TRUE(handler(slow_call));
  // Makes sure the slow request has reached the engine before the quick one is dispatched;
  // otherwise the quick one could simply have gone first and the test would prove nothing.
  ASSERT_TRUE(engine.wait_for_requests(1));

  const auto quick = invoke("get_activity", kEmpty);
  ASSERT_TRUE(quick && quick->resolved);
  EXPECT_EQ(quick->value, json::Json::parse(R"({"from":"/activity"})"));
  EXPECT_FALSE(slow->answer()) << "the model test is still waiting for the engine";

  engine.stop();  // the held model test now fails
  const auto slow_answer = slow->wait();
  ASSERT_TRUE(slow_answer);
  EXPECT_FALSE(slow_answer->resolved);
}

TEST_F(Dispatcher, StateReachesThePageWithItsFieldsInOrder) {
  auto backend = manage_backend();
  // Both ports are free ones that nothing listens on, so the probe can't meet a ChatGPT or an
  // engine running on the test machine, and cdpReady stays false.
  chatgpt::ChatGptOptions chatgpt_options;
  chatgpt_options.endpoints.debug_port = free_port();
  chatgpt_options.endpoints.sidecar_port = free_port();
  backend->chatgpt = chatgpt::new_chatgpt_supervisor(platform, chatgpt_options);
  // Replaced after manage, which works because the application and this test share the same
  // Backend. This supervisor is not started, hence the stopped status below.
  backend->sidecar = std::make_shared<sidecar::SidecarSupervisor>(
      sidecar::SidecarOptions{.sidecar_dir = folder.path(), .settings_path = backend->settings->path()});

  const auto answer = invoke("get_state", json::Json::object());
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->resolved) << answer->text;
  // The page receives the record in field order, not sorted.
  EXPECT_TRUE(answer->text.starts_with(
      R"({"settings":{"enabled":true,"review":true,"remember":true,"revealInBubbles":false,"launchAtLogin":true,)"))
      << answer->text;
  // Finds the first occurrence of the quoted key with its colon. The colon keeps launchAtLogin in
  // the settings from matching launchAtLoginSupported, and the outer rank comes before the rank
  // nested inside it.
  const auto at = [&](const char* key) { return answer->text.find(std::string("\"") + key + "\":"); };
  EXPECT_LT(at("settings"), at("sidecar"));
  EXPECT_LT(at("sidecar"), at("chatgpt"));
  EXPECT_LT(at("chatgpt"), at("rank"));
  EXPECT_LT(at("rank"), at("needsAccessibility"));
  EXPECT_LT(at("needsAccessibility"), at("launchAtLoginSupported"));
  EXPECT_NE(answer->text.find(R"("sidecar":{"status":"stopped"})"), std::string::npos) << answer->text;
  EXPECT_NE(answer->text.find(R"("chatgpt":{"installed":false,"running":false,"cdpReady":false,"portBlocked":false})"),
            std::string::npos)
      << answer->text;
}

}  // namespace
}  // namespace qs::commands
