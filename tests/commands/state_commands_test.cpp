/*
 * Calls the state commands directly with a Backend built by the fixture, leaving out the
 * dispatcher. The switch tests check the order of saving and pushing against a script server, the
 * refresh tests check whether a ChatGPT relaunch starts, and the last tests check the reply the
 * page gets for its state. The refresh command answers while a relaunch runs in the background, so
 * those tests wait for a recorded platform call instead of reading the result at once.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "chatgpt/supervisor.hpp"
#include "command_rig.hpp"
#include "commands/state_commands.hpp"
#include "commands/state_reply.hpp"
#include "framework/runtime.hpp"
#include "support/files.hpp"
#include "support/ports.hpp"
#include "support/script_server.hpp"

namespace qs::commands {
namespace {

using namespace std::chrono_literals;
using namespace qs::test;
using testing::RecordingPlatform;
using testing::settings_file;

class StateCommands : public ::testing::Test {
 protected:
  TempFolder folder;
  // Declared before backend, whose initialiser copies this pointer and loads the settings from
  // folder.
  std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
  // The script servers here stand in for the engine.
  state::Backend backend{settings::load_settings(folder.path()), testing::stand_in_engine_supervisor(folder.path()),
                         nullptr, platform};
};

struct SwitchCase {
  const char* name;
  // The three switch commands share this signature; the last argument is the engine port to push
  // to.
  void (*command)(bool, const state::Backend&, std::uint16_t);
  const char* key;
  std::string pushed;  // with that switch turned off
};

class SwitchCommand : public StateCommands, public ::testing::WithParamInterface<SwitchCase> {};

// Each case turns one switch off, then checks both the file and the body sent to the engine.
TEST_P(SwitchCommand, SavesTheSwitchThenPushesAllThree) {
  const auto& c = GetParam();
  ScriptServer engine([](const RecordedRequest&, Exchange& peer) { peer.write(http_reply(200, "{}")); });
  c.command(false, backend, engine.port());

  const auto stored = settings_file(folder.path());
  EXPECT_EQ(stored[c.key], false);
  // The other two must keep their default of true, so a command that writes the wrong key or
  // resets the rest is caught.
  for (const auto* other : {"enabled", "review", "remember"}) {
    if (std::string(other) != c.key) {
      EXPECT_EQ(stored[other], true) << other;
    }
  }
  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/cdp-config");
  EXPECT_EQ(requests[0].body, c.pushed);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchCommand,
    ::testing::Values(SwitchCase{"set_protect", set_protect, "enabled", R"({"enabled":false,"remember":true,"review":true})"},
                      SwitchCase{"set_review", set_review, "review", R"({"enabled":true,"remember":true,"review":false})"},
                      SwitchCase{"set_remember", set_remember, "remember",
                                 R"({"enabled":true,"remember":false,"review":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateCommands, SwitchAnswersOnlyAfterThePushHasBeenAnswered) {
  // Atomic because the server's handler sets it while the test thread is inside set_protect.
  std::atomic<bool> engine_answered = false;
  ScriptServer engine([&](const RecordedRequest&, Exchange& peer) {
    peer.pause(300ms);
    // Set before the reply is written, so a command that waits for the reply is bound to see it.
    // One that returned without waiting would find it false during the 300 millisecond pause.
    engine_answered = true;
    peer.write(http_reply(200, "{}"));
  });
  set_protect(false, backend, engine.port());
  EXPECT_TRUE(engine_answered);
}

TEST_F(StateCommands, SwitchAnswersAfterThePushsTimeOutWhenTheEngineIsSilent) {
  ScriptServer engine([](const RecordedRequest&, Exchange& peer) { peer.hold(); });
  const auto started = std::chrono::steady_clock::now();
  set_protect(false, backend, engine.port());
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The push waits 1.5 seconds for the engine.
  EXPECT_GE(elapsed, 1450ms);
  // Stays below 3 seconds, so a second 1.5 second attempt would fail the test.
  EXPECT_LT(elapsed, 2800ms);
  EXPECT_EQ(settings_file(folder.path())["enabled"], false);
}

TEST_F(StateCommands, SwitchWithTheEngineDownStillStoresTheValue) {
  // Nothing listens on the port, so the push fails. Both the file and the snapshot in memory must
  // still hold the new value.
  set_protect(false, backend, free_port());
  EXPECT_EQ(settings_file(folder.path())["enabled"], false);
  EXPECT_FALSE(backend.settings->settings_snapshot().enabled);
}

TEST_F(StateCommands, LaunchAtLoginIsStoredAndAppliedEveryTime) {
  set_launch_at_login(false, backend);
  EXPECT_EQ(settings_file(folder.path())["launchAtLogin"], false);
  // The value is already stored as false, yet it is applied to the platform again; an unchanged
  // setting is no reason to skip that.
  set_launch_at_login(false, backend);
  EXPECT_EQ(platform->launch_at_login_applied(), (std::vector<bool>{false, false}));
  set_launch_at_login(true, backend);
  EXPECT_EQ(settings_file(folder.path())["launchAtLogin"], true);
  EXPECT_EQ(platform->launch_at_login_applied().back(), true);
}

// Only the request is passed on. The settings file must be the same text before and after.
TEST_F(StateCommands, GrantAccessibilityAsksThePlatformAndChangesNothing) {
  const auto before = read_text(folder.path() / "settings.json");
  grant_accessibility(backend);
  EXPECT_TRUE(platform->called("request_accessibility"));
  EXPECT_EQ(read_text(folder.path() / "settings.json"), before);
}

// ChatGPT's debugging port and the engine are closed ports here, so the page
// is never reachable; the stand-in platform reports an installer running,
// which ends any relaunch at its guards. A relaunch shows as that question.
class RefreshChatGpt : public StateCommands {
 protected:
  // The base fixture leaves chatgpt null, so the supervisor is added here, before each test body.
  void SetUp() override {
    chatgpt::ChatGptOptions options;
    options.endpoints.debug_port = free_port();
    options.endpoints.sidecar_port = free_port();
    options.clock = std::make_shared<ManualClock>();
    backend.chatgpt = chatgpt::new_chatgpt_supervisor(platform, options);
  }
  // Relaunches run on this. As a member of the derived class it is destroyed before the backend
  // and platform in the base, which a relaunch may still be using.
  fw::Runtime runtime;
};

TEST_F(RefreshChatGpt, AppAbsentAnswersAllFalseAndStartsNoRelaunch) {
  const auto status = refresh_chatgpt(backend, runtime);
  EXPECT_EQ(status, chatgpt::ChatGptStatus{});
  // A relaunch would run in the background, so its absence can only be shown by waiting a while
  // for the question that would give it away.
  EXPECT_FALSE(platform->wait_for_call("installer_running", 500ms));
}

TEST_F(RefreshChatGpt, InstalledButNotRunningStartsARelaunchAndAnswersTheEarlierStatus) {
  platform->installed = true;
  // The status is probed before the relaunch starts, so running is still false in the answer.
  const auto status = refresh_chatgpt(backend, runtime);
  EXPECT_TRUE(status.installed);
  EXPECT_FALSE(status.running);
  EXPECT_FALSE(status.cdp_ready);
  EXPECT_TRUE(platform->wait_for_call("installer_running"));
}

// ChatGPT runs and its page answers on the debugging port (served here by
// this test, which counts as ChatGPT): there is nothing to relaunch. A
// relaunch would look at the debugging port again before anything else.
// Natively only: Wine's TCP tables name no process behind a connection, so
// no page there is ever ChatGPT's.
#ifndef _WIN32
TEST_F(RefreshChatGpt, RunningWithItsPageReachableStartsNoRelaunch) {
  // Serves a target list with one ChatGPT page, which is what makes cdp_ready true.
  ScriptServer debug_port([](const RecordedRequest&, Exchange& peer) {
    peer.write(http_reply(200, R"([{"type":"page","url":"app://chatgpt/index.html"}])"));
  });
  // Replaces the supervisor from SetUp, whose debugging port is closed, with one that looks at the
  // script server.
  chatgpt::ChatGptOptions options;
  options.endpoints.debug_port = debug_port.port();
  options.endpoints.sidecar_port = free_port();
  // Accepts whatever process id it is asked about, because the one answering here is this test.
  options.endpoints.is_chatgpt = [](std::uint32_t) { return true; };
  options.clock = std::make_shared<ManualClock>();
  backend.chatgpt = chatgpt::new_chatgpt_supervisor(platform, options);
  platform->installed = true;
  platform->running = true;

  const auto status = refresh_chatgpt(backend, runtime);

  EXPECT_EQ(status, (chatgpt::ChatGptStatus{.installed = true, .running = true, .cdp_ready = true}));
  EXPECT_EQ(debug_port.requests().size(), 1u);
  // The first request was the status probe. A second within a second would come from a relaunch.
  EXPECT_FALSE(debug_port.wait_for_requests(2, 1s)) << "a relaunch looked at the debugging port";
  EXPECT_FALSE(platform->called("installer_running"));
}
#endif

TEST_F(RefreshChatGpt, ClearsTheInstallCacheBeforeLooking) {
  // Leaves installed false, so the installed status below can only follow from the running app.
  platform->running = true;
  const auto status = refresh_chatgpt(backend, runtime);
  EXPECT_TRUE(status.installed);  // running counts as installed
  const auto calls = platform->calls();
  // The later searches start from this entry, so a question asked before the cache was cleared
  // does not count.
  const auto cleared = std::find(calls.begin(), calls.end(), "invalidate_install_cache");
  ASSERT_NE(cleared, calls.end());
  // The supervisor's construction asked once; the probe asks only after the clearing.
  EXPECT_NE(std::find(cleared, calls.end(), "chatgpt_installed"), calls.end());
  EXPECT_NE(std::find(cleared, calls.end(), "chatgpt_running"), calls.end());
  // The app runs but its debugging port is closed, so a relaunch is started in this case too.
  EXPECT_TRUE(platform->wait_for_call("installer_running"));
}

using GetState = RefreshChatGpt;

// Relies on the ordered JSON type keeping insertion order; a sorted object would hide a wrong
// field order.
std::vector<std::string> keys_of(const json::OrderedJson& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(GetState, FreshInstallGivesDefaultsFirstRankAndThePlatformsAnswers) {
  // The engine status comes from the callback passed in, so the reply must carry it unchanged
  // whatever the Backend's supervisor would say.
  const auto reply = to_json(get_state(backend, [] { return json::OrderedJson{{"status", "ready"}}; }));
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"settings", "sidecar", "chatgpt", "rank", "needsAccessibility",
                                                      "launchAtLoginSupported"}));
  EXPECT_EQ(json::write_compact(reply["settings"]),
            R"({"enabled":true,"review":true,"remember":true,"revealInBubbles":false,"launchAtLogin":true,)"
            R"("toldTray":false,"totalRedacted":0,"totalUnvelmed":0,"totalPrompts":0})");
  EXPECT_EQ(json::write_compact(reply["sidecar"]), R"({"status":"ready"})");
  EXPECT_EQ(json::write_compact(reply["chatgpt"]),
            R"({"installed":false,"running":false,"cdpReady":false,"portBlocked":false})");
  EXPECT_EQ(reply["rank"]["rank"]["name"], "Initiate");
  // Nothing has been redacted yet, and the next rank is 10 away.
  EXPECT_EQ(reply["rank"]["remaining"], 10);
  EXPECT_EQ(reply["needsAccessibility"], false);
  EXPECT_EQ(reply["launchAtLoginSupported"], true);
}

// Builds its own Backend because the settings file has to be written before load_settings reads
// it, and the fixture loads it during construction.
TEST(GetStateRank, TopRankHasNoNextTier) {
  TempFolder folder;
  write_text(folder.path() / "settings.json", R"({"enabled":true,"totalRedacted":15000})");
  auto platform = std::make_shared<RecordingPlatform>();
  chatgpt::ChatGptOptions options;
  options.endpoints.debug_port = free_port();
  options.endpoints.sidecar_port = free_port();
  // The engine supervisor may be null here, since get_state takes the engine status from its
  // callback.
  const state::Backend backend{settings::load_settings(folder.path()), nullptr,
                               chatgpt::new_chatgpt_supervisor(platform, options), platform};
  const auto reply = to_json(get_state(backend, [] { return json::OrderedJson{{"status", "stopped"}}; }));
  EXPECT_EQ(reply["rank"]["rank"]["name"], "Privacy Legend");
  EXPECT_EQ(reply["rank"]["isMax"], true);
  // At the top rank the key is left out altogether and not sent as null.
  EXPECT_FALSE(reply["rank"].contains("next"));
  EXPECT_EQ(reply["settings"]["totalRedacted"], 15000);
}

}  // namespace
}  // namespace qs::commands
