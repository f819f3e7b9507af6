// A small program on the framework, run as real processes by the tests.
//   framework_probe instance [args...]   single instance; prints "ready", then
//                                        "launch {args, cwd}" for each later launch;
//                                        a later launch with "--quit" ends it
//   framework_probe fail-setup           its set-up hook fails
//   framework_probe storage <value>      prints "stored <previous value>" from the
//                                        page's local storage, keeps <value> there
// The identifier comes from QS_PROBE_ID. Lines go to standard output.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/builder.hpp"

namespace {

using namespace qs::fw;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class PageAssets final : public Assets {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    std::string_view text;
    if (key == "/storage.html")
      text = R"(<!doctype html><meta charset="utf-8"><script type="module" src="./storage.js"></script>)";
    else if (key == "/storage.js")
      text = R"(const previous = localStorage.getItem('probe');
localStorage.setItem('probe', new URLSearchParams(location.search).get('value'));
window.__QS_INTERNALS__.invoke('stored', { previous });)";
    else
      return std::nullopt;
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries() const override { return {}; }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const char* id = std::getenv("QS_PROBE_ID");
  Context context;
  context.config.identifier = id ? id : "qs.fwtest.probe";
  context.config.content_security_policy = "default-src 'self'; script-src 'self'";
  context.assets = std::make_shared<PageAssets>();

  Builder builder;
  if (mode == "instance") {
    builder.single_instance([](const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
      say("launch " + nlohmann::json{{"args", args}, {"cwd", cwd}}.dump());
      for (const auto& arg : args)
        if (arg == "--quit") app->exit(0);
    });
    builder.setup([](const AppHandle&) -> qs::Result<> {
      say("ready");
      return qs::ok();
    });
  } else if (mode == "fail-setup") {
    builder.setup([](const AppHandle&) -> qs::Result<> { return qs::fail("no luck"); });
  } else if (mode == "storage" && argc > 2) {
    WindowSpec page;
    page.label = "main";
    page.page = std::string("storage.html?value=") + argv[2];
    context.config.windows.push_back(page);
    builder.invoke_handler([](Invoke& call) {
      if (call.command != "stored") return false;
      say("stored " + std::get<nlohmann::json>(call.payload).value("previous", nlohmann::json()).dump());
      call.responder->resolve(nullptr);
      call.app->exit(0);
      return true;
    });
  } else {
    say("unknown mode");
    return 2;
  }

  auto application = builder.build(std::move(context));
  if (!application) {
    say("build failed: " + application.error().message);
    return 101;
  }
  (*application)->run([](const AppHandle&, RunEvent&) {});
}
