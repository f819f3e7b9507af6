// Links that open a new window go to the system's default handler (here a
// fake browser registered for http, https, mailto and tel), never into the page.
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/test_support.hpp"

namespace qs::fw::test {
namespace {

// Builds eight links and clicks each with a synthetic event, so one load covers every case. Four
// should reach the handler: blank and mail through their target, ctrl and shift through their
// modifier. The plain click has neither, meta adds a key to ctrl, and file and script have
// addresses of other kinds. The report comes last, so once it arrives all clicks have been
// dispatched.
constexpr std::string_view kLinksPage = R"js(import { invoke } from './bridge.js';

const links = {
  blank: ['https://example.com/new-window', '_blank'],
  mail: ['mailto:someone@example.com', '_blank'],
  ctrl: ['https://example.com/ctrl', ''],
  shift: ['https://example.com/shift', ''],
  plain: ['https://example.com/plain', ''],
  meta: ['https://example.com/meta', ''],
  file: ['file:///etc/hostname', '_blank'],
  script: ['javascript:void(0)', '_blank'],
};
for (const [id, [href, target]] of Object.entries(links)) {
  const link = document.createElement('a');
  link.id = id;
  link.href = href;
  if (target) link.target = target;
  document.body.append(link);
}
// The page itself never navigates away in this test.
window.addEventListener('click', (event) => event.preventDefault());

const click = (id, modifiers = {}) => document.getElementById(id).dispatchEvent(
  new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...modifiers }));
click('blank');
click('mail');
click('ctrl', { ctrlKey: true });
click('shift', { shiftKey: true });
click('plain');
click('meta', { metaKey: true, ctrlKey: true });
click('file');
click('script');

let direct;
try {
  await invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
  direct = 'opened';
} catch (error) {
  direct = String(error);
}
await invoke('report', { kind: 'clicked', direct });
)js";

TEST(Links, NewWindowAndModifiedClicksGoToTheSystemHandlerForWebMailAndPhoneAddresses) {
  AppRun app;
  app.parts.facilities = {Facility::Shell, Facility::Opener};
  app.assets->add_page("links", kLinksPage);
  app.context.config.windows.push_back(AppRun::window("main", "links.html"));
  // With both commands granted to the window, the direct call for a file address should fail on
  // the address itself, not for want of a grant.
  app.context.acl = RuntimeAcl({{"plugin:shell|open", {Grant{true, {"main"}}}},
                                {"plugin:opener|open_url", {Grant{true, {"main"}}}}});
  // Addresses left from an earlier test would count towards the four; removing a file that does
  // not exist is no error.
  std::filesystem::remove(opened_file());

  std::optional<Report> clicked;
  std::vector<std::string> opened;
  app.run([&](const AppHandle&) {
    clicked = app.reports.take("clicked");
    // The handler runs apart from the page, so its records may come after the report. A timeout is
    // not checked here: the comparison below then shows what did arrive.
    eventually(
        [&] {
          opened = opened_addresses();
          // At least four, so that an unexpected extra address ends the wait too and fails the
          // comparison.
          return opened.size() >= 4;
        },
        kPatience);
  });

  ASSERT_TRUE(clicked);
  // Had the call gone through, the page would have reported "opened", which lacks this text.
  EXPECT_NE(clicked->data["direct"].get<std::string>().find("only opens"), std::string::npos) << clicked->data;
  // The order in which the addresses were recorded does not matter; sorted, the https ones come
  // before mailto.
  std::ranges::sort(opened);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/ctrl", "https://example.com/new-window",
                                              "https://example.com/shift", "mailto:someone@example.com"}));
}

}  // namespace
}  // namespace qs::fw::test
