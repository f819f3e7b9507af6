// The monitor running on its own thread while the engine is killed over and
// over, hangs, or is stopped for good.
#include <gtest/gtest.h>

#include <thread>

#include "commands/sidecar_request.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/engine_rig.hpp"
#include "sidecar/event_recorder.hpp"
#include "sidecar/monitor.hpp"
#include "state/backend.hpp"

namespace qs::sidecar {
namespace {

using namespace testing;

class MonitorFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.settings = settings::load_settings(folder.data_dir());
    backend.sidecar = supervisor;
  }
  void TearDown() override {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
  }

  void run_monitor(std::chrono::milliseconds timeout, std::chrono::milliseconds pause) {
    MonitorOptions options;
    options.supervisor = supervisor;
    options.settings = backend.settings;
    options.emit = recorder.sink();
    options.push_switches = [this] { commands::push_cdp_config(backend, port); };
    options.request_timeout = timeout;
    options.pause = pause;
    thread = std::jthread([options](std::stop_token stop) { SidecarMonitor(options).run(stop); });
  }

  bool ready_with_new_engine(std::uint32_t old_pid) {
    const auto pid = supervisor->sidecar_pid();
    return pid && *pid != old_pid && supervisor->sidecar_status() == SidecarStatus::ready();
  }

  EngineFolder folder;
  std::uint16_t port = free_port();
  std::shared_ptr<SidecarSupervisor> supervisor = std::make_shared<SidecarSupervisor>(options_for(folder, port));
  state::Backend backend;
  EventRecorder recorder;
  std::jthread thread;
};

// How soon a new engine is ready is measured by the benchmark; here each of
// twenty kills must bring exactly one new engine to "ready" and leave no
// zombie (a round takes seconds on a busy machine).
TEST_F(MonitorFaultTest, EveryKilledEngineIsReplacedAndReady) {
  run_monitor(1000ms, 100ms);
  ASSERT_TRUE(eventually([&] { return ready_with_new_engine(0); }, 60s));
  std::vector<std::uint32_t> killed;
  for (int round = 0; round < 20; ++round) {
    const auto pid = *supervisor->sidecar_pid();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    killed.push_back(pid);
    ASSERT_TRUE(eventually([&] { return ready_with_new_engine(pid); }, 60s))
        << "round " << round << ": no new ready engine after the kill";
  }
  for (const auto pid : killed) EXPECT_TRUE(process_gone(pid)) << "engine " << pid << " left as a zombie";
  EXPECT_EQ(folder.started_pids().size(), 21u) << "one new engine per kill, no more";
}

TEST_F(MonitorFaultTest, AHungEngineDelaysPassesOnlyByTheTimeOut) {
  struct Case {
    const char* name;
    Json control;
  };
  const std::vector<Case> cases = {
      {"nothing answered", {{"hangAll", true}}},
      {"ready, but the attach status never answered", {{"cdpStatus", "hang"}}},
  };
  constexpr auto kTimeout = 300ms;
  constexpr auto kPause = 50ms;
  ASSERT_TRUE(supervisor->start_sidecar());
  ASSERT_TRUE(folder.listening(*supervisor->sidecar_pid()));
  run_monitor(kTimeout, kPause);
  for (const auto& c : cases) {
    folder.answer_with(c.control);
    std::this_thread::sleep_for(kTimeout * 2);
    recorder.take();
    std::this_thread::sleep_for(3s);
    const auto events = recorder.take();
    std::vector<std::chrono::steady_clock::time_point> passes;
    for (const auto& event : events)
      if (event.name == "sidecar-status") passes.push_back(event.at);
    // A pass makes at most three requests here, each cut off at the time-out.
    EXPECT_GE(passes.size(), 3u) << c.name;
    for (std::size_t i = 1; i < passes.size(); ++i)
      EXPECT_LT(passes[i] - passes[i - 1], 3 * kTimeout + kPause + 1s) << c.name;
  }
}

TEST_F(MonitorFaultTest, AfterStopNoEngineRemainsAndPassesSayStopped) {
  run_monitor(1000ms, 50ms);
  ASSERT_TRUE(eventually([&] { return ready_with_new_engine(0); }));
  const auto pid = *supervisor->sidecar_pid();
  supervisor->stop_sidecar();
  EXPECT_TRUE(process_gone(pid));
  const auto started = folder.started_pids().size();
  // Passes already under way when the stop came may still report the old state.
  std::this_thread::sleep_for(1500ms);
  recorder.take();
  std::this_thread::sleep_for(1s);
  const auto events = recorder.take();
  ASSERT_FALSE(events.empty());
  for (const auto& event : events) {
    EXPECT_EQ(event.name, "sidecar-status");
    EXPECT_EQ(event.payload, Json({{"status", "stopped"}}));
  }
  EXPECT_EQ(folder.started_pids().size(), started);
  EXPECT_FALSE(supervisor->sidecar_pid());
}

}  // namespace
}  // namespace qs::sidecar
