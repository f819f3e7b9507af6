// Runs the engine monitor with the program's own times against the fake
// engine, for bench/sidecar_monitor.mjs. First it leaves the engine alone and
// measures the CPU time this process uses; then it kills the engine now and
// then and measures how long until a new engine is spawned and reported
// "ready". Prints one JSON object.
//
//   sidecar_monitor_bench_driver [idle-seconds] [kill-seconds] [kill-every-ms]
#include <signal.h>
#include <sys/resource.h>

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

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qs::sidecar;
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int kill_seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  const auto kill_every = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 3000);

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
  std::jthread monitor([monitor_options](std::stop_token stop) { SidecarMonitor(monitor_options).run(stop); });

  auto ready_with_engine_other_than = [&](std::uint32_t old_pid) {
    const auto pid = supervisor->sidecar_pid();
    return pid && *pid != old_pid && supervisor->sidecar_status() == SidecarStatus::ready();
  };
  if (!testing::eventually([&] { return ready_with_engine_other_than(0); }, 30s)) return 2;

  const double cpu_before = cpu_seconds();
  const auto idle_began = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double idle_wall = ms_since(idle_began) / 1000.0;
  const double idle_cpu = cpu_seconds() - cpu_before;

  nlohmann::json restarts = nlohmann::json::array();
  const auto kills_end = Clock::now() + std::chrono::seconds(kill_seconds);
  while (Clock::now() < kills_end) {
    const auto pid = supervisor->sidecar_pid();
    if (!pid) break;
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    const auto died = Clock::now();
    double respawn_ms = -1;
    while (ms_since(died) < 30000) {
      const auto now_pid = supervisor->sidecar_pid();
      if (respawn_ms < 0 && now_pid && *now_pid != *pid) respawn_ms = ms_since(died);
      if (ready_with_engine_other_than(*pid)) break;
      std::this_thread::sleep_for(2ms);
    }
    restarts.push_back({{"respawnMs", respawn_ms}, {"readyMs", ms_since(died)}});
    std::this_thread::sleep_until(died + kill_every);
  }

  monitor.request_stop();
  supervisor->stop_sidecar();
  monitor.join();
  const nlohmann::json result = {{"idleSeconds", idle_wall},
                                 {"idleCpuSeconds", idle_cpu},
                                 {"idleCpuPercentOfOneCore", 100.0 * idle_cpu / idle_wall},
                                 {"restarts", restarts}};
  std::printf("%s\n", result.dump().c_str());
  return 0;
}
