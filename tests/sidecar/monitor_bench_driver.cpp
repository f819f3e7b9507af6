// Runs the engine monitor with the program's own times against the fake
// engine, for bench/run: it kills the engine now and then and measures how
// long until a new engine is spawned and reported "ready". Prints one JSON
// object.
//
//   sidecar_monitor_bench_driver [kill-seconds] [kill-every-ms]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/sidecar_request.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/engine_rig.hpp"
#include "sidecar/monitor.hpp"
#include "state/backend.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qs::sidecar;
  // Text that is not a number becomes 0 through atoi; with 0 seconds the kill loop never runs and
  // the printed list is empty.
  const int kill_seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const auto kill_every = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 3000);

  testing::EngineFolder folder;
  const auto port = testing::free_port();
  auto options = testing::options_for(folder, port);
  options.sweep_pause = 250ms;  // the program's own pause
  auto supervisor = std::make_shared<SidecarSupervisor>(options);
  qs::state::Backend backend;
  backend.settings = qs::settings::load_settings(folder.data_dir());
  backend.sidecar = supervisor;

  MonitorOptions monitor_options;
  monitor_options.supervisor = supervisor;
  monitor_options.settings = backend.settings;
  monitor_options.emit = [](std::string_view, const qs::json::OrderedJson&) {};
  monitor_options.push_switches = [&] { qs::commands::push_cdp_config(backend, port); };
  // The program's request time-out and pause (the defaults).
  if (!supervisor->start_sidecar()) return 1;
  // Declared after all that its options point to: on the early return below, the jthread
  // destructor requests a stop and joins before the supervisor, backend and port go.
  std::jthread monitor([monitor_options](std::stop_token stop) { SidecarMonitor(monitor_options).run(stop); });

  // "ready" alone would not tell a new engine from the one killed, so the pid must differ as well.
  // Passing 0 accepts whichever engine runs first.
  auto ready_with_engine_other_than = [&](std::uint32_t old_pid) {
    const auto pid = supervisor->sidecar_pid();
    return pid && *pid != old_pid && supervisor->sidecar_status() == SidecarStatus::ready();
  };
  if (!testing::eventually([&] { return ready_with_engine_other_than(0); }, 30s)) return 2;

  nlohmann::json restarts = nlohmann::json::array();
  const auto kills_end = Clock::now() + std::chrono::seconds(kill_seconds);
  while (Clock::now() < kills_end) {
    const auto pid = supervisor->sidecar_pid();
    if (!pid) break;
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    const auto died = Clock::now();
    // Stays -1 when no new pid is seen. A round that does not reach "ready" is given up after 30 s
    // and still recorded, with a readyMs of about 30000.
    double respawn_ms = -1;
    while (ms_since(died) < 30000) {
      const auto now_pid = supervisor->sidecar_pid();
      // Only the first sight of a new pid counts. The loop polls about every 2 ms, which limits
      // how fine both times can be.
      if (respawn_ms < 0 && now_pid && *now_pid != *pid) respawn_ms = ms_since(died);
      if (ready_with_engine_other_than(*pid)) break;
      std::this_thread::sleep_for(2ms);
    }
    restarts.push_back({{"respawnMs", respawn_ms}, {"readyMs", ms_since(died)}});
    // The interval runs from the kill, not from readiness: at 3000 ms, an engine ready after 800
    // ms runs about 2200 ms more. A slower round goes on at once.
    std::this_thread::sleep_until(died + kill_every);
  }

  // This only signals the thread, which may still be inside a pass while the engine is stopped;
  // the join waits for that pass to end.
  monitor.request_stop();
  supervisor->stop_sidecar();
  monitor.join();
  const nlohmann::json result = {{"restarts", restarts}};
  std::printf("%s\n", result.dump().c_str());
  return 0;
}
