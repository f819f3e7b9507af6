// Pages served from the embedded assets under the content-security policy.
#include <gtest/gtest.h>

#include "framework/test_support.hpp"

namespace qs::fw::test {
namespace {

// Loads one page that tries an inline script, eval, a data image and a set of fetches, and checks
// what came of them. The page pulls in kPolicyCheck as a module, which collects the outcomes and
// sends them in a single policy report. The test takes that report and compares it with its own
// table, so status, headers and bodies are judged as the page received them.
constexpr std::string_view kPolicyPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>policy</title>
<script>window.inlineRan = true;</script>
<script type="module" src="./assets/check-policy.js"></script>
<link rel="modulepreload" href="./bridge.js">
</head><body>
<img id="dot" alt="" src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=">
</body></html>)html";

// The image may be finished before the module runs, so complete is tested as well as the events;
// naturalWidth is 0 for a broken image, and the first resolve wins. The body is read for status
// 200 alone, so a refused path reports an empty string.
constexpr std::string_view kPolicyCheck = R"js(import { invoke } from '../bridge.js';

const image = document.getElementById('dot');
const imageLoaded = new Promise((resolve) => {
  if (image.complete) resolve(image.naturalWidth > 0);
  image.addEventListener('load', () => resolve(true));
  image.addEventListener('error', () => resolve(false));
});
let evalRan = false;
try {
  eval('evalRan = true');
} catch {
  // refused by the policy
}
async function probe(path) {
  const response = await fetch(path);
  return {
    status: response.status,
    type: response.headers.get('content-type'),
    policy: response.headers.get('content-security-policy'),
    body: response.status === 200 ? await response.text() : '',
  };
}
const served = {};
// fetch() resolves against the page's address, not the module's.
for (const path of ['./assets/app.js?version=3', './assets/app.js', './assets/style.css', './assets/logo.svg',
                    './policy.html', './assets/Style.css', './assets/missing.js']) {
  served[path] = await probe(path);
}
await invoke('report', {
  kind: 'policy', inline: window.inlineRan === true, eval: evalRan, image: await imageLoaded, served,
});
)js";

TEST(Pages, PolicyBlocksInlineScriptsWhileModulesAndDataImagesWork) {
  AppRun app;
  app.assets->add("/policy.html", kPolicyPage);
  app.assets->add("/assets/check-policy.js", kPolicyCheck);
  app.assets->add("/assets/app.js", "export const answer = 42;\n");
  app.assets->add("/assets/style.css", "body { color: teal; }\n");
  app.assets->add("/assets/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  app.context.config.windows.push_back(AppRun::window("main", "policy.html"));

  std::optional<Report> report;
  // The run must also end with exit code 0, apart from what the page reports.
  EXPECT_EQ(app.run([&](const AppHandle&) { report = app.reports.take("policy"); }), 0);
  ASSERT_TRUE(report) << "the page's module never reported";
  const auto& data = report->data;
  EXPECT_FALSE(data["inline"].get<bool>()) << "an inline script ran";
  EXPECT_FALSE(data["eval"].get<bool>()) << "eval ran";
  EXPECT_TRUE(data["image"].get<bool>()) << "the data: image did not load";

  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  };
  // A null type or body is not compared, while an empty body is. The query is no part of the
  // lookup, so app.js?version=3 gives the same text as app.js, but letter case is: Style.css is a
  // 404.
  const Case cases[] = {
      {"./assets/app.js?version=3", 200, "text/javascript", "export const answer = 42;\n"},
      {"./assets/app.js", 200, "text/javascript", "export const answer = 42;\n"},
      {"./assets/style.css", 200, "text/css", "body { color: teal; }\n"},
      {"./assets/logo.svg", 200, "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"./policy.html", 200, "text/html", nullptr},
      {"./assets/Style.css", 404, nullptr, ""},
      {"./assets/missing.js", 404, nullptr, ""},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.path);
    // The path is the key the script filed its result under, so a new case needs the same path in
    // kPolicyCheck's list.
    const auto& served = data["served"][expected.path];
    EXPECT_EQ(served["status"], expected.status);
    if (expected.type) {
      EXPECT_EQ(served["type"], expected.type);
    }
    if (expected.body) {
      EXPECT_EQ(served["body"], expected.body);
    }
    // Checked outside the conditions above, so the 404 answers have to carry the policy too.
    EXPECT_EQ(served["policy"], kPolicy);
  }
}

}  // namespace
}  // namespace qs::fw::test
