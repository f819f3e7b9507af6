// A window keeps the program's page: navigations and new windows away from
// it are refused, whether a script, a link or a dropped file asks for them,
// and a page whose web process dies is loaded again, up to three crashes in a row.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/log.hpp"
#include "framework/test_support.hpp"
#include "framework/x11_desktop.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace qs::fw::test {
namespace {

using nlohmann::json;
using spdlog::level::level_enum;

// Answers "pong" to every "ping" while it runs; tries to leave when asked.
constexpr std::string_view kStayingPage = R"js(import { invoke, listen } from './bridge.js';

await listen('ping', (event) => invoke('report', { kind: 'pong', payload: event.payload }));
await listen('leave', (event) => {
  const target = event.payload.target;
  switch (event.payload.how) {
    case 'location':
      location.href = target;
      break;
    case 'link': {
      const link = document.createElement('a');
      link.href = target;
      document.body.append(link);
      link.click();
      break;
    }
    case 'blank link': {
      const link = document.createElement('a');
      link.href = target;
      link.target = '_blank';
      document.body.append(link);
      link.click();
      break;
    }
    case 'open':
      invoke('report', { kind: 'opened', gotWindow: window.open(target) !== null });
      break;
  }
});
await invoke('report', { kind: 'loaded' });
)js";

class PageStays : public ::testing::Test {
 protected:
  PageStays() {
    app.assets->add_page("staying", kStayingPage);
    auto main = AppRun::window("main", "staying.html");
    // Tests share one display: a title of this process's own.
    main.title = title;
    app.context.config.windows.push_back(main);
    app.context.acl = RuntimeAcl({{"plugin:event|listen", {Grant{true, {"*"}}}}});
  }

  // The page answers a ping through the bridge: it is still the program's page.
  bool answers_ping(const AppHandle& handle, int number) {
    handle->emit("ping", json(number));
    auto pong = app.reports.take("pong", "main");
    return pong && pong->data["payload"] == number;
  }

  bool logged(level_enum level, const std::string& text) {
    return eventually([&] { return logs.has(level, text); }, kPatience);
  }

  AppRun app;
  const std::string title = "staying " + std::to_string(::getpid());
  qs::test::LogCapture logs{qs::log::framework()};
};

TEST_F(PageStays, ScriptsAndLinksCannotLeaveTheProgramsPage) {
  // Some attempts never reach the window's decision: WebKit itself keeps a
  // page from loading local files, and without a window of ours to open,
  // window.open() opens nothing. The page must stay all the same.
  struct Attempt {
    const char* how;
    const char* target;
    bool asks_the_window;
  };
  const Attempt attempts[] = {
      {"location", "https://example.com/away", true},
      {"link", "https://example.com/plain-link", true},
      {"blank link", "https://example.com/blank-link", true},
      {"location", "about:blank", true},
      {"location", "file:///etc/hostname", false},
      {"open", "https://example.com/popup", false},
  };
  std::vector<std::string> refused, pongs;
  std::optional<Report> opened, second_load;
  app.run([&](const AppHandle& handle) {
    if (!app.reports.take("loaded", "main")) return;
    int ping = 0;
    for (const auto& attempt : attempts) {
      const auto text = "window main: refused to leave the program's page for " + std::string(attempt.target);
      handle->emit("leave", json{{"how", attempt.how}, {"target", attempt.target}});
      if (std::string(attempt.how) == "open") opened = app.reports.take("opened", "main");
      if (attempt.asks_the_window && logged(level_enum::warn, text)) refused.push_back(attempt.target);
      if (!answers_ping(handle, ++ping)) break;  // the page is gone
      pongs.push_back(attempt.target);
    }
    second_load = app.reports.take("loaded", "main", 500ms);
  });

  std::vector<std::string> asked, all;
  for (const auto& attempt : attempts) {
    all.push_back(attempt.target);
    if (attempt.asks_the_window) asked.push_back(attempt.target);
  }
  EXPECT_EQ(refused, asked);
  EXPECT_EQ(pongs, all) << "the page and its bridge go on after every attempt";
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->data["gotWindow"], false);
  EXPECT_FALSE(second_load) << "the page was loaded again";
  EXPECT_TRUE(opened_addresses().empty()) << "nothing went to the system's handler";
}

TEST_F(PageStays, AFileDroppedOnTheWindowDoesNotReplaceThePage) {
  qs::test::TempFolder folder("qs-dropped");
  const auto dropped = folder.path() / "notes.txt";
  qs::test::write_text(dropped, "dropped text\n");
  const std::string uri = "file://" + dropped.string();
  const auto refusal = "window main: refused to leave the program's page for " + uri;

  // WebKit now and then lets a synthetic drop under Xvfb pass without acting
  // on it; like a user, the test then drops again.
  constexpr int kDrops = 5;
  int drops = 0;
  bool took_part = true, alive = true;
  app.run([&](const AppHandle& handle) {
    if (!app.reports.take("loaded", "main")) return;
    if (auto window = handle->get_window("main")) std::ignore = window->show();
    while (took_part && alive && !logs.has(level_enum::warn, refusal) && drops < kDrops) {
      took_part = drop_uris_on_window(title, uri + "\r\n");
      ++drops;
      eventually([&] { return logs.has(level_enum::warn, refusal); }, 2s);
      alive = answers_ping(handle, drops);
    }
  });

  ASSERT_TRUE(took_part) << "the window did not take the drop";
  EXPECT_TRUE(alive) << "the page and its bridge stopped after drop " << drops;
  EXPECT_TRUE(logs.has(level_enum::warn, refusal)) << "no drop reached the page in " << drops << " drops";
}

TEST_F(PageStays, ACrashedPageIsLoadedAgainUntilItCrashesThreeTimesInARow) {
  std::vector<bool> reloaded;
  std::vector<bool> answered;
  bool gave_up = false;
  std::optional<Report> after_giving_up;
  app.run([&](const AppHandle& handle) {
    if (!app.reports.take("loaded", "main")) return;
    for (int crash = 1; crash <= 2; ++crash) {
      if (!end_web_processes()) return;
      reloaded.push_back(app.reports.take("loaded", "main").has_value());
      answered.push_back(answers_ping(handle, crash));
    }
    if (!end_web_processes()) return;
    gave_up = logged(level_enum::err, "window main: the page stopped 3 times in a row (it crashed); it is not loaded again");
    after_giving_up = app.reports.take("loaded", "main", 2s);
  });

  EXPECT_EQ(reloaded, (std::vector<bool>{true, true}));
  EXPECT_EQ(answered, (std::vector<bool>{true, true})) << "the reloaded page's bridge works";
  EXPECT_EQ(logs.count(level_enum::warn, "window main: the page stopped (it crashed); loading it again"), 2u);
  EXPECT_TRUE(gave_up) << logs.text();
  EXPECT_FALSE(after_giving_up) << "a page that keeps crashing is not loaded again";
}

}  // namespace
}  // namespace qs::fw::test
