/*
 * A test gets a monitor from monitor() and steps it with one_pass() or status_after_pass(), which
 * run the pass on the calling thread and return what it sent. The monitor, the backend and the
 * test share one supervisor, so they act on the same engine. SetUp() fills the backend first,
 * since monitor() takes its settings from there.
 */
#pragma once
// The monitor tests' rig: a supervisor of a fake engine folder on a free
// port, a settings store, the real switch push, recorded events and the
// sidecar log, and monitor passes run one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "commands/sidecar_request.hpp"
#include "net/http_client.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/engine_rig.hpp"
#include "sidecar/event_recorder.hpp"
#include "sidecar/monitor.hpp"
#include "state/backend.hpp"

namespace qs::sidecar::testing {

// A message is used only with "error"; for other states it is dropped.
inline Json status_event(const std::string& status, const std::string& message = "") {
  Json event = {{"status", status}};
  if (status == "error") event["message"] = message;
  return event;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.settings = settings::load_settings(folder.data_dir());
    backend.sidecar = supervisor;
  }

  // The options capture this fixture's recorder, backend and port, so the monitor must not outlive
  // the test.
  SidecarMonitor monitor(std::chrono::milliseconds timeout = 3s, std::chrono::seconds unanswered_limit = 60s,
                         std::shared_ptr<Clock> clock = system_clock()) {
    MonitorOptions options;
    options.clock = std::move(clock);
    options.unanswered_limit = unanswered_limit;
    options.supervisor = supervisor;
    options.settings = backend.settings;
    options.emit = recorder.sink();
    options.push_switches = [this] { commands::push_cdp_config(backend, port); };
    options.request_timeout = timeout;
    options.pause = 10ms;
    return SidecarMonitor(options);
  }

  // Waits until the engine listens, so requests can follow at once. A failed start is reported but
  // does not end the test, and the pid returned may then be 0.
  std::uint32_t running_engine() {
    EXPECT_TRUE(supervisor->start_sidecar());
    const auto pid = supervisor->sidecar_pid().value_or(0);
    EXPECT_TRUE(folder.listening(pid));
    return pid;
  }

  // One write of settings.json by the engine, under the lock directory.
  void engine_writes(const Json& values) {
    net::Request request;
    request.method = "POST";
    request.port = port;
    request.path = "/fake/counters";
    request.json_body = values.dump();
    request.timeout = 10s;
    ASSERT_TRUE(net::send(request));
  }

  std::vector<RecordedEvent> one_pass(SidecarMonitor& monitor) {
    // Drops events left from earlier steps, so that the result holds only those of this pass.
    recorder.take();
    monitor.run_pass();
    return recorder.take();
  }

  Json status_after_pass(SidecarMonitor& monitor) {
    const auto events = one_pass(monitor);
    EXPECT_FALSE(events.empty());
    // The null value matches no expected status, and returning here avoids reading the front of an
    // empty list.
    if (events.empty() || events.front().name != "sidecar-status") return Json();
    EXPECT_EQ(events.front().payload, sidecar_status_json(supervisor->sidecar_status()));
    return events.front().payload;
  }

  std::size_t errors_beginning(std::string_view prefix) const {
    std::size_t found = 0;
    for (const auto& record : log.records())
      if (record.level == spdlog::level::err && record.text.starts_with(prefix)) ++found;
    return found;
  }

  CapturedLog log;
  EngineFolder folder;
  std::uint16_t port = free_port();
  // Members are built in the order declared, so the supervisor must come after the folder and port
  // its options are made from.
  std::shared_ptr<SidecarSupervisor> supervisor = std::make_shared<SidecarSupervisor>(options_for(folder, port));
  state::Backend backend;
  EventRecorder recorder;
};


}  // namespace qs::sidecar::testing
