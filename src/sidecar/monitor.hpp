#pragma once
// The engine monitor: once a second it asks the engine how it is, starts it
// again when its process is gone or has given no readable answer for a
// minute, keeps the engine status (an error once no engine at all has given
// a readable answer for a minute, however often it was started again), asks
// a ready engine to attach to ChatGPT when it is not, pushes the switches
// once to every new engine process and tells the pages ("sidecar-status"
// every pass, "stats" and "rank-up" when the engine's counters changed).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "net/http_client.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/engine_replies.hpp"
#include "sidecar/repeated_failure.hpp"
#include "sidecar/supervisor.hpp"

namespace qs::sidecar {

// Sends an event with a JSON payload to every page; its failures are its own.
using EventSink = std::function<void(std::string_view event, const json::OrderedJson& payload)>;

inline constexpr std::string_view SIDECAR_STATUS_EVENT = "sidecar-status";
inline constexpr std::string_view STATS_EVENT = "stats";
inline constexpr std::string_view RANK_UP_EVENT = "rank-up";
// The engine's status replies are small; a larger body fails the request.
inline constexpr std::size_t ENGINE_REPLY_MAX_BODY = 1 * net::MiB;

struct MonitorOptions {
  std::shared_ptr<SidecarSupervisor> supervisor;
  std::shared_ptr<settings::SettingsStore> settings;
  EventSink emit;
  // push_cdp_config with the shared Backend; returns when the push is done.
  std::function<void()> push_switches;

  // Total time for each engine request, the body included.
  std::chrono::milliseconds request_timeout{1500};
  // An engine process that has given no readable "/health" answer for this
  // long, since its start or its last readable answer, is ended and started
  // again; once no engine has given one for this long, the status is an error.
  std::chrono::seconds unanswered_limit{60};
  std::chrono::milliseconds pause{1000};
  std::shared_ptr<Clock> clock = system_clock();
};

class SidecarMonitor {
 public:
  // Takes the settings snapshot that the first statistics are judged from.
  explicit SidecarMonitor(MonitorOptions options);

  void run_pass();
  // Passes with the pause after each, until a stop is requested (the program never asks).
  void run(std::stop_token stop = {});

 private:
  // Steps of a pass; each gives the status the pass reports.
  SidecarStatus check_engine();
  SidecarStatus judge(const Health& health);
  // The stored process gave a readable answer, or the monitor first sees it.
  void note_sign_of_life();
  void note_readable_answer();
  bool unanswered_too_long();
  SidecarStatus restart_unanswering();
  // Why no engine has answered for the whole limit, across every process
  // started meanwhile; nullopt while the limit has not passed.
  std::optional<std::string> unanswered_across_processes();
  SidecarStatus start_failed(const std::string& message);
  // The pass's road when our engine gave no readable answer: start or restart it.
  SidecarStatus no_answer_from_our_engine();
  void push_once_per_process(const SidecarStatus& status);

  net::Request engine_request(std::string_view method, std::string_view path) const;
  std::optional<Health> fetch_health();
  std::optional<CdpStatus> fetch_cdp_status();
  void post_cdp_start();

  MonitorOptions options_;
  settings::AppSettings previous_;
  // The process serial of the engine that last received the switches (0: none):
  // a new process that reuses an old process id still gets its push.
  std::uint64_t pushed_serial_ = 0;
  // Which engine process the unanswered time is counted for, and since when.
  std::uint64_t watched_serial_ = 0;
  Clock::Monotonic::time_point last_sign_of_life_{};
  // The last readable answer of any engine (the monitor's start before the
  // first), the exits seen by then, and whether the silence since was logged.
  Clock::Monotonic::time_point last_readable_answer_{};
  std::uint64_t exits_at_last_answer_ = 0;
  bool silence_logged_ = false;
  RepeatedFailure respawn_failure_{"sidecar respawn failed"};
  // Why this pass's health answer came from a program that is not our engine.
  std::optional<std::string> answered_by_other_;
  RepeatedFailure other_program_{"not trusting the engine port"};
};

// The task set-up spawns on the runtime: passes for ever.
void sidecar_monitor(MonitorOptions options);

// "stats" when a counter changed, then "rank-up" when the rank tier changed with it.
void emit_stats(const EventSink& emit, const settings::AppSettings& previous, const settings::AppSettings& now);

}  // namespace qs::sidecar
