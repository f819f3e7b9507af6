// A window's page exists only while it is needed: a hidden window gets it
// when shown, lets it go after the release delay, and boots it again on the
// next show; events and late answers meant for a page that is gone are dropped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "framework/gtk/web_window.hpp"
#include "framework/test_support.hpp"
#include "framework/x11_desktop.hpp"

namespace qs::fw::test {
namespace {

using nlohmann::json;

// Runs an app through AppRun and watches its windows from a lambda given to app.run. The lambda
// shows and hides a window, emits events and waits for the reports a page's script sends back
// through invoke; process counts, thread names and window opacity tell the rest. Results go into
// variables declared before the run and are checked after it, so an early return leaves starting
// values that fail the checks. A report marks how far the script has come: in kPingPage, loaded
// follows listen, so a ping emitted after it has a listener.
constexpr std::string_view kPingPage = R"js(import { invoke, listen } from './bridge.js';

await listen('ping', (event) => invoke('report', { kind: 'ping', payload: event.payload }));
const echoed = await invoke('echo', { word: 'round trip' });
await invoke('report', { kind: 'loaded', echoed, visibility: document.visibilityState });
)js";

// A hidden window with a short release delay, and the echo command.
void add_hidden_window(AppRun& app, std::string_view page_source) {
  app.assets->add_page("page", page_source);
  auto main = AppRun::window("main", "page.html");
  main.visible = false;
  app.context.config.windows.push_back(main);
  // The release tests wait this delay out in real time, so it is kept short. A test may still
  // change it, or the commands below, until app.run starts.
  app.context.config.page_release_delay = 1s;
  // The page calls listen before it reports loaded, so without this grant for main the tests would
  // wait for loaded in vain.
  app.context.acl = RuntimeAcl({{"plugin:event|listen", {Grant{true, {"main"}}}}});
  app.commands = [](Invoke& call) {
    // For a command other than echo the handler returns false and leaves the responder alone.
    if (call.command != "echo") return false;
    // std::get throws if the payload holds something other than JSON; the page sends an object,
    // which goes back unchanged.
    call.responder->resolve(std::get<json>(call.payload));
    return true;
  };
}

// The cast gives null for a window of another type and passes a null on, so one test of the result
// covers both cases.
std::shared_ptr<gtk::WebWindow> web_window(const AppHandle& handle, std::string_view label) {
  return std::dynamic_pointer_cast<gtk::WebWindow>(handle->get_window(label));
}

bool page_is(const std::shared_ptr<gtk::WebWindow>& window, bool wanted) {
  // An error from has_page counts as the wrong answer: with wanted false, value_or gives true,
  // which differs, and the polling goes on until kPatience runs out.
  return eventually([&] { return window->has_page().value_or(!wanted) == wanted; }, kPatience);
}

TEST(PageOnDemand, AHiddenWindowHasAPageOnlyFromItsShowUntilTheReleaseDelayAfterItsHide) {
  AppRun app;
  add_hidden_window(app, kPingPage);
  const auto engine_folder = test_root() / "data" / app.context.config.identifier / "webview";

  // Starting values are the opposite of what is expected (true, 99, true), so a run that ends
  // early cannot pass for a window without a page.
  Result<bool> page_at_start = true;
  std::size_t processes_at_start = 99;
  bool engine_folder_at_start = true;
  std::optional<Report> first_load, second_load, first_ping, second_ping;
  bool first_page_running = false, released = false, process_ended = false, second_page_running = false;
  app.run([&](const AppHandle& handle) {
    auto window = web_window(handle, "main");
    if (!window) return;
    // These three readings have to come before the first show, which starts the page engine and
    // makes its folder.
    page_at_start = window->has_page();
    processes_at_start = page_engine_processes();
    engine_folder_at_start = std::filesystem::exists(engine_folder);
    handle->emit("ping", json{{"n", 0}});  // no page: dropped

    std::ignore = window->show();
    // The event may be sent once loaded has arrived, because the script awaits its listener before
    // that report.
    first_load = app.reports.take("loaded", "main");
    first_page_running = eventually([] { return web_processes() == 1; }, kPatience);
    handle->emit("ping", json{{"n", 1}});
    first_ping = app.reports.take("ping", "main");

    std::ignore = window->hide();
    // Waits for the page itself to go first; the engine's processes end after that and are polled
    // separately.
    released = page_is(window, false);
    process_ended = eventually([] { return page_engine_processes() == 0; }, kPatience);
    handle->emit("ping", json{{"n", 2}});  // no page: dropped

    std::ignore = window->show();
    second_load = app.reports.take("loaded", "main");
    second_page_running = eventually([] { return web_processes() == 1; }, kPatience);
    handle->emit("ping", json{{"n", 3}});
    second_ping = app.reports.take("ping", "main");
  });

  EXPECT_EQ(page_at_start, false);
  EXPECT_EQ(processes_at_start, 0u) << "no page, no page engine";
  EXPECT_FALSE(engine_folder_at_start) << "the page engine's folders come with the first page";
  ASSERT_TRUE(first_load) << "the shown window's page booted";
  EXPECT_EQ(first_load->data["echoed"], json({{"word", "round trip"}}));
  EXPECT_EQ(first_load->data["visibility"], "visible");
  EXPECT_TRUE(first_page_running);
  ASSERT_TRUE(first_ping);
  // Were event 0 kept for the page and replayed, the first ping report would carry n 0 instead of
  // 1.
  EXPECT_EQ(first_ping->data["payload"], json({{"n", 1}})) << "the event sent before the page existed was dropped";
  EXPECT_TRUE(released) << "the page was let go after the release delay";
  EXPECT_TRUE(process_ended) << "with the last page the page engine's processes end";
  ASSERT_TRUE(second_load) << "showing again booted the page again";
  EXPECT_EQ(second_load->data["echoed"], json({{"word", "round trip"}}));
  EXPECT_TRUE(second_page_running);
  ASSERT_TRUE(second_ping);
  EXPECT_EQ(second_ping->data["payload"], json({{"n", 3}})) << "the event sent while no page existed was dropped";
}

TEST(PageOnDemand, AShowWithinTheReleaseDelayKeepsThePage) {
  AppRun app;
  add_hidden_window(app, kPingPage);
  // Replaces the helper's one second: hide and show follow each other directly, well within 3 s,
  // and the 4 s sleep then outlasts the delay by a second.
  app.context.config.page_release_delay = 3s;
  std::optional<Report> load, reload;
  Result<bool> page_after_quick_show = false;
  app.run([&](const AppHandle& handle) {
    auto window = web_window(handle, "main");
    if (!window) return;
    std::ignore = window->show();
    load = app.reports.take("loaded", "main");
    std::ignore = window->hide();
    std::ignore = window->show();
    // Past the delay counted from the hide: the show stopped the countdown.
    std::this_thread::sleep_for(4s);
    page_after_quick_show = window->has_page();
    // The first loaded report has been taken already, so another one within this second could come
    // only from a new boot.
    reload = app.reports.take("loaded", "main", 1s);
  });
  ASSERT_TRUE(load);
  EXPECT_EQ(page_after_quick_show, true);
  EXPECT_FALSE(reload) << "the same page stayed; it was not booted again";
}

// The GPU compositor's threads in a web process: its own, and the software
// GL driver's workers where there is no GPU (as under Xvfb).
std::vector<std::string> compositor_threads() {
  auto names = web_process_threads();
  // The predicate names what to drop, hence the two negations: a name stays if it contains
  // Compositor or starts with llvmpipe, and an empty result means that no such thread runs.
  std::erase_if(names, [](const std::string& name) {
    return name.find("Compositor") == std::string::npos && !name.starts_with("llvmpipe");
  });
  return names;
}

TEST(PageOnDemand, EveryBootOfAPageDrawsWithoutTheGpuCompositor) {
  // Setting the compositor up for each new page (and with a software GL
  // driver, its shaders) made a page booted after a release slow to draw.
  const std::string title = "software " + std::to_string(::getpid());
  AppRun app;
  add_hidden_window(app, kPingPage);
  // The opacity is looked up by title, so the window needs one that other test processes do not
  // use; windows[0] is the one the helper added.
  app.context.config.windows[0].title = title;
  bool first_drawn = false, released = false, second_drawn = false;
  // An empty list is the passing result, so the lists start with an entry that no reading could
  // leave there.
  std::vector<std::string> first_threads{"not looked at"}, second_threads{"not looked at"};
  std::size_t first_web_threads = 0;
  app.run([&](const AppHandle& handle) {
    auto window = web_window(handle, "main");
    if (!window) return;
    std::ignore = window->show();
    // Loaded tells that the script ran, opacity 1.0 that the window is revealed. The threads are
    // read after both, since a compositor might not have started earlier.
    first_drawn = app.reports.take("loaded", "main") && eventually([&] { return window_opacity(title) == 1.0; }, kPatience);
    first_threads = compositor_threads();
    first_web_threads = web_process_threads().size();
    std::ignore = window->hide();
    released = page_is(window, false);
    std::ignore = window->show();
    second_drawn = app.reports.take("loaded", "main") && eventually([&] { return window_opacity(title) == 1.0; }, kPatience);
    second_threads = compositor_threads();
  });
  ASSERT_TRUE(first_drawn);
  // Guards the next check: with no web process found, the compositor list would be empty too and
  // prove nothing.
  EXPECT_GT(first_web_threads, 0u) << "the page's web process was found";
  EXPECT_EQ(first_threads, std::vector<std::string>());
  ASSERT_TRUE(released);
  ASSERT_TRUE(second_drawn);
  EXPECT_EQ(second_threads, std::vector<std::string>()) << "the page booted after the release";
}

// The answer is not awaited, so asked is reported while the command is still open. The empty
// second handler takes the rejection of a dropped answer quietly.
constexpr std::string_view kLatePage = R"js(import { invoke } from './bridge.js';

invoke('answer_after_release').then(
  (value) => invoke('report', { kind: 'late answer reached a page', value }),
  () => {});
await invoke('report', { kind: 'asked' });
)js";

TEST(PageOnDemand, AnAnswerForAPageThatWasLetGoIsDropped) {
  AppRun app;
  add_hidden_window(app, kLatePage);
  std::mutex mutex;
  std::vector<std::shared_ptr<Responder>> waiting;
  // Takes the place of the helper's echo handler. Returning true claims the command, while the
  // stored responder keeps its answer open past the page's release.
  app.commands = [&](Invoke& call) {
    if (call.command != "answer_after_release") return false;
    std::lock_guard lock(mutex);
    waiting.push_back(call.responder);
    return true;
  };

  std::optional<Report> asked, asked_again, late;
  bool released = false;
  app.run([&](const AppHandle& handle) {
    auto window = web_window(handle, "main");
    if (!window) return;
    std::ignore = window->show();
    asked = app.reports.take("asked", "main");
    std::ignore = window->hide();
    // The answer must wait for this: sent earlier, it would reach the living page and be reported.
    released = page_is(window, false);
    {
      // The inner block frees the mutex before the next show, because the page booted then sends
      // the same command and its handler needs the lock.
      std::lock_guard lock(mutex);
      for (auto& responder : waiting) responder->resolve("too late");
    }
    std::ignore = window->show();
    asked_again = app.reports.take("asked", "main");
    // Allows two seconds for the answer to turn up in the new page, which has an open call of the
    // same name.
    late = app.reports.take("late answer reached a page", "main", 2s);
    std::lock_guard lock(mutex);
    waiting.clear();  // unanswered: the page's promise settles as dropped
  });

  ASSERT_TRUE(asked);
  EXPECT_TRUE(released);
  ASSERT_TRUE(asked_again) << "the page works after the dropped answer";
  // The message is evaluated only when the check fails, and late holds a report in that case.
  EXPECT_FALSE(late) << late->data;
}

// The report comes after the loop, so it cannot arrive in the first five seconds, long after the
// one-second limit for revealing the window.
constexpr std::string_view kBusyPage = R"js(import { invoke } from './bridge.js';

// Holds the page's only thread: it draws nothing for five seconds.
const until = Date.now() + 5000;
while (Date.now() < until);
await invoke('report', { kind: 'free again' });
)js";

TEST(PageOnDemand, AWindowShowsSeeThroughUntilItsPageHasDrawnOrASecondHasPassed) {
  // Titles unique to this process: the tests share one display.
  const std::string title = "drawn " + std::to_string(::getpid());
  const std::string busy_title = "busy " + std::to_string(::getpid());
  AppRun app;
  add_hidden_window(app, kPingPage);
  // The busy page calls invoke but not listen, so the grant for main alone is enough.
  app.assets->add_page("busy", kBusyPage);
  app.context.config.windows[0].title = title;
  auto busy = AppRun::window("busy", "busy.html");
  busy.visible = false;
  busy.title = busy_title;
  app.context.config.windows.push_back(busy);

  // An empty optional equals neither 0.0 nor 1.0, so a reading that was never taken fails its
  // check.
  std::optional<double> at_show, drawn, at_second_show, busy_at_show;
  std::optional<Report> busy_free, busy_free_before_reveal;
  bool busy_revealed = false;
  app.run([&](const AppHandle& handle) {
    auto window = web_window(handle, "main");
    auto busy_window = web_window(handle, "busy");
    if (!window || !busy_window) return;
    std::ignore = window->show();
    at_show = window_opacity(title);
    if (!app.reports.take("loaded", "main")) return;
    // The result of the wait is not needed: the next line reads the opacity again and that value
    // is checked.
    eventually([&] { return window_opacity(title) == 1.0; }, kPatience);
    drawn = window_opacity(title);
    // Hide and show come within the release delay, so the drawn page is still there and the window
    // needs no see-through phase.
    std::ignore = window->hide();
    std::ignore = window->show();
    at_second_show = window_opacity(title);

    std::ignore = busy_window->show();
    busy_at_show = window_opacity(busy_title);
    busy_revealed = eventually([&] { return window_opacity(busy_title) == 1.0; }, kPatience);
    // With 0ms this asks whether the report is there already. It must follow the reveal at once,
    // or the loop could end in between.
    busy_free_before_reveal = app.reports.take("free again", "busy", 0ms);
    // Waiting for the report now shows that the script was busy and not broken.
    busy_free = app.reports.take("free again", "busy");
  });

  EXPECT_EQ(at_show, 0.0) << "mapped, but see-through while the page boots";
  EXPECT_EQ(drawn, 1.0);
  EXPECT_EQ(at_second_show, 1.0) << "a window that kept its page shows at once";
  EXPECT_EQ(busy_at_show, 0.0);
  EXPECT_TRUE(busy_revealed) << "a page that does not draw is shown after a second";
  EXPECT_FALSE(busy_free_before_reveal) << "the page was still busy when the window was shown";
  EXPECT_TRUE(busy_free);
}

}  // namespace
}  // namespace qs::fw::test
