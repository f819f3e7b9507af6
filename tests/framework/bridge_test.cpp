// Commands and events between the pages and native code, and the permission
// table that gates the framework's own commands.
#include <gtest/gtest.h>

#include <thread>

#include "config/app_config.hpp"
#include "framework/test_support.hpp"

namespace qs::fw::test {
namespace {

using nlohmann::json;

constexpr std::string_view kCommandsPage = R"js(import { invoke } from './bridge.js';

const outcome = {};
async function settle(name, call) {
  try {
    outcome[name] = { value: await call() };
  } catch (error) {
    outcome[name] = { error };
  }
}
await settle('echo', () => invoke('echo', { a: 1, nested: { list: [true, null, 'x'] }, text: 'ü\u2028</script>"' }));
await settle('noArgs', () => invoke('echo'));
await settle('failing', () => invoke('fail'));
await settle('unknown', () => invoke('get_State'));
await settle('later', () => invoke('answer_later'));
await settle('dropped', () => invoke('drop'));
await settle('caller', () => invoke('whoami', { label: 'main' }));
await settle('bytes', () => invoke('bytes', new Uint8Array([1, 2, 255])));
await invoke('report', { kind: 'commands', outcome });
)js";

// Pages, windows and the command handler are set before run(). The callback only collects reports
// while the app is alive, and the checks follow once run() has returned.
TEST(Bridge, CommandsAnswerWithTheirReplyOrError) {
  AppRun app;
  app.assets->add_page("commands", kCommandsPage);
  app.context.config.windows.push_back(AppRun::window("tester-7", "commands.html"));
  app.commands = [](Invoke& call) {
    if (call.command == "echo") {
      // std::get throws if the payload is raw bytes, so echo is only for calls with JSON
      // arguments. Called without arguments, the page gets an empty object back.
      call.responder->resolve(std::get<json>(call.payload));
    } else if (call.command == "fail") {
      call.responder->reject("boom");
    } else if (call.command == "answer_later") {
      // Answers from another thread; the second answer must be dropped.
      std::thread([responder = call.responder] {
        // The delay lets the handler return first, so the answer really comes late. The thread
        // holds its own copy of the responder, since call is only a reference to the handler's
        // argument.
        std::this_thread::sleep_for(50ms);
        responder->resolve("first");
        responder->reject("second");
      }).detach();
    } else if (call.command == "drop") {
      // Handled, but the responder is let go unanswered.
    } else if (call.command == "whoami") {
      call.responder->resolve(call.window_label);
    } else if (call.command == "bytes") {
      const auto* bytes = std::get_if<RawBytes>(&call.payload);
      // The bytes go back as a JSON array of numbers. The 255 among them would show up as another
      // number if bytes were treated as signed.
      call.responder->resolve(bytes ? json(*bytes) : json("not bytes"));
    } else {
      // False means the command is not known here, and the page then gets the "not found" error
      // that get_State expects.
      return false;
    }
    return true;
  };

  std::optional<Report> report;
  app.run([&](const AppHandle&) { report = app.reports.take("commands"); });
  ASSERT_TRUE(report);
  const auto& outcome = report->data["outcome"];
  EXPECT_EQ(outcome["echo"]["value"],
            json({{"a", 1}, {"nested", {{"list", {true, nullptr, "x"}}}}, {"text", "ü\u2028</script>\""}}));
  EXPECT_EQ(outcome["noArgs"]["value"], json::object());
  EXPECT_EQ(outcome["failing"]["error"], "boom");
  EXPECT_EQ(outcome["unknown"]["error"], "Command get_State not found");
  EXPECT_EQ(outcome["later"]["value"], "first");
  EXPECT_TRUE(outcome["dropped"].contains("error")) << outcome["dropped"];
  EXPECT_EQ(outcome["caller"]["value"], "tester-7") << "the label must come from the web view, not the page";
  EXPECT_EQ(outcome["bytes"]["value"], json({1, 2, 255}));
}

// The ping listener counts, reports, and stops itself, and "stopped" is sent only after stop() has
// finished. The sync listener reports the count so far. "listening" is sent last, once both
// listeners are in place.
constexpr std::string_view kEventsPage = R"js(import { invoke, listen } from './bridge.js';

let pings = 0;
const stop = await listen('ping', async (event) => {
  pings += 1;
  await invoke('report', { kind: 'ping', event: event.event, payload: event.payload });
  await stop();
  await invoke('report', { kind: 'stopped' });
});
await listen('sync', (event) => invoke('report', { kind: 'sync', pings, payload: event.payload }));
await invoke('report', { kind: 'listening' });
)js";

TEST(Bridge, EmittedEventsReachEveryListeningPageUntilItStops) {
  AppRun app;
  app.assets->add_page("events", kEventsPage);
  app.context.config.windows.push_back(AppRun::window("main", "events.html"));
  app.context.config.windows.push_back(AppRun::window("second", "events.html"));
  // Both windows are granted listen and unlisten, because the page starts and also stops
  // listening.
  app.context.acl = RuntimeAcl({{"plugin:event|listen", {Grant{true, {"main", "second"}}}},
                                {"plugin:event|unlisten", {Grant{true, {"main", "second"}}}}});
  const json payload = {{"status", "ready"}, {"text", "quote \" and </script> and \u2028"}, {"n", 3}};

  std::map<std::string, std::optional<Report>> pings, syncs;
  app.run([&](const AppHandle& handle) {
    // An event sent before a page listens would be missed, so both must report first. If one does
    // not, the callback returns early and the empty entries fail the assertions below.
    for (const char* window : {"main", "second"})
      if (!app.reports.take("listening", window)) return;
    handle->emit("ping", payload);  // from a thread other than the UI thread
    for (const char* window : {"main", "second"}) {
      pings[window] = app.reports.take("ping", window);
      // Without this wait the late ping could be sent while the page is still listening, and the
      // count would be 2 for no fault of the bridge.
      app.reports.take("stopped", window);
    }
    handle->emit("ping", json{{"late", true}});
    // The sync marks the end: a late ping that was wrongly delivered would come before it and
    // raise the reported count from 1 to 2. No fixed delay is needed to show that nothing arrived.
    handle->emit("sync", json{{"last", true}});
    for (const char* window : {"main", "second"}) syncs[window] = app.reports.take("sync", window);
  });

  for (const char* window : {"main", "second"}) {
    SCOPED_TRACE(window);
    ASSERT_TRUE(pings[window]);
    EXPECT_EQ(pings[window]->data["event"], "ping");
    EXPECT_EQ(pings[window]->data["payload"], payload);
    ASSERT_TRUE(syncs[window]);
    EXPECT_EQ(syncs[window]->data["payload"], json({{"last", true}}));
    EXPECT_EQ(syncs[window]->data["pings"], 1) << "a ping reached the page after it stopped listening";
  }
}

// Each attempt has its own catch, so a refusal is recorded and the next one still runs. The whoami
// check keeps main open. The close is not awaited, and only a refused one sends the second report.
constexpr std::string_view kPermissionsPage = R"js(import { invoke, listen, closeCurrentWindow } from './bridge.js';

const outcome = {};
try {
  await listen('news', () => {});
  outcome.listen = 'allowed';
} catch (error) {
  outcome.listen = String(error);
}
try {
  outcome.command = await invoke('echo', { x: 1 });
} catch (error) {
  outcome.command = `refused: ${error}`;
}
try {
  await invoke('plugin:window|set_size', { width: 1 });
  outcome.unlisted = 'allowed';
} catch (error) {
  outcome.unlisted = String(error);
}
await invoke('report', { kind: 'permissions', ...outcome });
if ((await invoke('whoami')) !== 'main') {
  // A window that may close itself is gone before it could report.
  closeCurrentWindow().catch((error) => invoke('report', { kind: 'close refused', error: String(error) }));
}
)js";

TEST(Bridge, PermissionTableGatesBuiltInCommandsPerWindowButNotProgramCommands) {
  AppRun app;
  app.assets->add_page("permissions", kPermissionsPage);
  for (const char* label : {"main", "notice-1", "stranger"})
    app.context.config.windows.push_back(AppRun::window(label, "permissions.html"));
  // The table has no entry for set_size, so even main is refused it. The close command has two
  // grants, and a label that fits either one is enough.
  app.context.acl = RuntimeAcl({{"plugin:event|listen", {Grant{true, {"main"}}}},
                                {"plugin:event|unlisten", {Grant{true, {"main"}}}},
                                {"plugin:window|close", {Grant{true, {"main"}}, Grant{true, {"notice-*"}}}}});
  app.commands = [](Invoke& call) {
    if (call.command == "echo") call.responder->resolve(std::get<json>(call.payload));
    else if (call.command == "whoami") call.responder->resolve(call.window_label);
    else return false;
    return true;
  };

  std::map<std::string, std::optional<Report>> outcomes;
  std::optional<Report> stranger_refusal;
  bool notice_closed = false, stranger_kept = false;
  app.run([&](const AppHandle& handle) {
    for (const char* label : {"main", "notice-1", "stranger"}) outcomes[label] = app.reports.take("permissions", label);
    // The refusal is awaited before the stranger window is looked up. Otherwise the window might
    // be found only because its close request had not been handled yet.
    stranger_refusal = app.reports.take("close refused", "stranger");
    // The window goes away some time after its report, so this polls until the lookup gives
    // nullptr.
    notice_closed = eventually([&] { return handle->get_window("notice-1") == nullptr; }, kPatience);
    stranger_kept = handle->get_window("stranger") != nullptr;
  });

  for (const char* label : {"main", "notice-1", "stranger"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(outcomes[label]);
    const auto& data = outcomes[label]->data;
    EXPECT_EQ(data["command"], json({{"x", 1}})) << "program commands are open to every window";
    EXPECT_NE(data["unlisted"].get<std::string>().find("plugin:window|set_size"), std::string::npos);
    if (std::string(label) == "main") {
      EXPECT_EQ(data["listen"], "allowed");
    } else {
      // Only the command's name is looked for in the error, which leaves the rest of its wording
      // free to change.
      EXPECT_NE(data["listen"].get<std::string>().find("plugin:event|listen"), std::string::npos) << data["listen"];
    }
  }
  EXPECT_TRUE(notice_closed) << "a notice window may close itself";
  ASSERT_TRUE(stranger_refusal);
  EXPECT_NE(stranger_refusal->data["error"].get<std::string>().find("plugin:window|close"), std::string::npos);
  EXPECT_TRUE(stranger_kept);
}

// Main listens for show-yourself before it reports the hide, because native code sends that event
// as soon as the hide reports are in. The notice window runs the same hide attempt but never
// listens.
constexpr std::string_view kShowHidePage = R"js(import { invoke, listen } from './bridge.js';

const attempt = async (command) => {
  try {
    return { value: await invoke(command) };
  } catch (error) {
    return { error: String(error) };
  }
};
if ((await invoke('whoami')) === 'main') {
  await listen('show-yourself', async () => invoke('report', { kind: 'show', outcome: await attempt('plugin:window|show') }));
}
await invoke('report', { kind: 'hide', outcome: await attempt('plugin:window|hide') });
)js";

// Uses the program's own permission table, not one made for the test, so a change to
// build_runtime_acl() that takes show or hide from main fails here.
TEST(Bridge, TheMainWindowShowsAndHidesItselfAsItsGrantsAllow) {
  AppRun app;
  app.assets->add_page("showhide", kShowHidePage);
  for (const char* label : {"main", "notice-3"})
    app.context.config.windows.push_back(AppRun::window(label, "showhide.html"));
  app.context.acl = config::build_runtime_acl();
  app.commands = [](Invoke& call) {
    if (call.command != "whoami") return false;
    call.responder->resolve(call.window_label);
    return true;
  };

  std::map<std::string, std::optional<Report>> hidden;
  std::optional<Report> shown;
  // Each starts as the opposite of what is expected, so a value that was never filled in fails its
  // check.
  Result<bool> main_after_hide = true, main_after_show = false, notice_after_hide = false;
  app.run([&](const AppHandle& handle) {
    // A page reports only after its hide call was answered, so the visibility read next is the
    // settled state.
    for (const char* label : {"main", "notice-3"}) hidden[label] = app.reports.take("hide", label);
    main_after_hide = handle->get_window("main")->is_visible();
    notice_after_hide = handle->get_window("notice-3")->is_visible();
    handle->emit("show-yourself", json(nullptr));
    shown = app.reports.take("show", "main");
    main_after_show = handle->get_window("main")->is_visible();
  });

  ASSERT_TRUE(hidden["main"]);
  // Hide has no result of its own, so success reaches the page as null. An error key in its place
  // would mean a refusal.
  EXPECT_EQ(hidden["main"]->data["outcome"], json({{"value", nullptr}}));
  EXPECT_EQ(main_after_hide, false);
  ASSERT_TRUE(shown) << "a hidden page still hears its events";
  EXPECT_EQ(shown->data["outcome"], json({{"value", nullptr}}));
  EXPECT_EQ(main_after_show, true);

  ASSERT_TRUE(hidden["notice-3"]);
  EXPECT_EQ(hidden["notice-3"]->data["outcome"]["error"], "plugin:window|hide not allowed on window notice-3");
  // The error alone would not prove that nothing happened, so the window must also still be
  // visible.
  EXPECT_EQ(notice_after_hide, true);
}

}  // namespace
}  // namespace qs::fw::test
