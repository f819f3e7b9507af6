#pragma once
// Shared pieces of the framework tests: little pages served from an in-test
// asset table, a record of what pages report through the bridge, and an
// application run on the test's thread while a driver thread acts on it.
// The helpers of every suite are here under their own names too.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/builder.hpp"
#include "framework/context.hpp"
#include "support/environment.hpp"
#include "support/waiting.hpp"

namespace qs::fw::test {

using qs::test::eventually;
using qs::test::ScopedEnvironment;

using namespace std::chrono_literals;
inline constexpr auto kPatience = 60s;

// The policy the program ships with.
inline constexpr std::string_view kPolicy =
    "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost";

class TestAssets final : public Assets {
 public:
  // Holds the page-side bridge at "/bridge.js", read from the source tree.
  TestAssets();
  void add(std::string key, std::string_view content);
  // "/name.html" loading "/name.js" as a module; the module may import "./bridge.js".
  void add_page(const std::string& name, std::string_view module_source);

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries() const override;
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files_;
};

// A page's report: invoke('report', {kind, ...}) from the window `window`.
struct Report {
  std::string window;
  nlohmann::json data;
  std::string kind() const { return data.value("kind", ""); }
};

class Reports {
 public:
  void add(Report report);
  // The first report of this kind (from this window, when given) not taken before.
  std::optional<Report> take(std::string_view kind, std::string_view window = {},
                             std::chrono::milliseconds limit = kPatience);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Report> reports_;
};

// The folders of the whole test run: data, config and a fake browser that
// writes every address it is asked to open into `opened_file()`.
std::filesystem::path test_root();
std::filesystem::path opened_file();
std::vector<std::string> opened_addresses();

// The page engine's processes under this process that still run: a web
// process for each page, which ends when its page is let go; with the network
// process, every process of the engine, which all end with the last page.
std::size_t web_processes();
std::size_t page_engine_processes();
// Kills our page engine's web processes, as a crash would; false when none ran.
bool end_web_processes();
// The names of the threads of our page engine's web processes.
std::vector<std::string> web_process_threads();

// Builds an application from `parts` and `context`, runs it on this thread and,
// once it is ready, runs `driver` on another; the application exits with 0
// when the driver is done (unless it ended before). Answers the exit code.
class AppRun {
 public:
  AppRun();
  BuilderParts parts;
  Context context;
  std::shared_ptr<TestAssets> assets = std::make_shared<TestAssets>();
  Reports reports;
  std::vector<RunEvent> run_events;
  // Extra commands of the test; "report" is always there.
  std::function<bool(Invoke&)> commands;

  int run(const std::function<void(const AppHandle&)>& driver);

  static WindowSpec window(std::string label, std::string page);
};

}  // namespace qs::fw::test
