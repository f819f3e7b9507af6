// What the supervision's HTTP exchanges alone cost, for bench/run: the same
// requests at the same cadence as the waiting program, from a bare loop with
// nothing else (no owner look-up, no process checks, no events), against the
// fake engine and the fake ChatGPT. The program cannot wait for less than
// this. Prints one JSON object with the loop's CPU in percent of one core.
//
//   exchanges_bench_driver [seconds]
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "chatgpt/local_peers.hpp"
#include "net/http_client.hpp"
#include "support/files.hpp"
#include "support/ports.hpp"

namespace {

using namespace std::chrono_literals;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool get(std::uint16_t port, const char* path) {
  qs::net::Request request;
  request.port = port;
  request.path = path;
  request.timeout = 1s;
  return qs::net::send(request).has_value();
}

// A probe of the watcher: the short TCP test, then the request.
bool probe(std::uint16_t port, const char* path) { return qs::net::port_open("127.0.0.1", port, 300ms) && get(port, path); }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  qs::test::TempFolder folder("qs-exchanges");
  std::filesystem::current_path(folder.path());  // the fake engine's journal goes here
  const auto engine_port = qs::test::unused_port();
  const auto debug_port = qs::test::unused_port();
  qs::test::write_text(folder.path() / "fake-engine.json", R"({"cdpStatus":{"connected":true,"injectVersion":"bench"}})");
  qs::chatgpt::testing::NodeProcess engine(
      "fake_engine.mjs", {}, {{"RERIZIV_HOST", "127.0.0.1"}, {"RERIZIV_PORT", std::to_string(engine_port)}});
  qs::chatgpt::testing::NodeProcess chatgpt("fake_chatgpt.mjs", {"--remote-debugging-port=" + std::to_string(debug_port)});
  if (!qs::chatgpt::testing::wait_for_port(engine_port, true) || !qs::chatgpt::testing::wait_for_port(debug_port, true)) {
    std::fprintf(stderr, "the fakes did not open their ports\n");
    return 1;
  }
  int answered = 0;
  int asked = 0;
  const auto started = std::chrono::steady_clock::now();
  const double cpu_before = thread_cpu_seconds();
  for (int second = 0; second < seconds; ++second) {
    // The engine monitor, every second: its health, then whether it is attached.
    answered += get(engine_port, "/health") + get(engine_port, "/cdp-status");
    asked += 2;
    if (second % 3 == 0) {
      // A ChatGPT watcher pass while attached: the attach check (ChatGPT's
      // page, then the engine), then the status's page probe.
      answered += probe(debug_port, "/json/list") + probe(engine_port, "/cdp-status") + probe(debug_port, "/json/list");
      asked += 3;
    }
    std::this_thread::sleep_until(started + (second + 1) * 1s);
  }
  const double cpu = thread_cpu_seconds() - cpu_before;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const nlohmann::json result = {{"seconds", elapsed}, {"asked", asked}, {"answered", answered}, {"cpuPercent", 100 * cpu / elapsed}};
  std::printf("%s\n", result.dump().c_str());
  return answered == asked ? 0 : 2;
}
