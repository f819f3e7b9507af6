#include "sidecar/monitor.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "net/http_client.hpp"
#include "platform/peers.hpp"
#include "settings/rank.hpp"

namespace qs::sidecar {
namespace {

bool same_counters(const settings::AppSettings& a, const settings::AppSettings& b) {
  return a.total_redacted == b.total_redacted && a.total_unvelmed == b.total_unvelmed &&
         a.total_prompts == b.total_prompts;
}

}  // namespace

SidecarMonitor::SidecarMonitor(MonitorOptions options)
    : options_(std::move(options)),
      previous_(options_.settings->settings_snapshot()),
      last_readable_answer_(options_.clock->now()),
      exits_at_last_answer_(options_.supervisor->exits_seen()) {}

void SidecarMonitor::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    run_pass();
    if (stop.stop_requested()) return;
    options_.clock->sleep_for(options_.pause);
  }
}

void SidecarMonitor::run_pass() {
  const auto status = options_.supervisor->quitting() ? SidecarStatus::stopped() : check_engine();
  push_once_per_process(status);
  if (options_.emit) options_.emit(SIDECAR_STATUS_EVENT, sidecar_status_json(status));
  if (auto now = options_.settings->refresh_settings()) {
    emit_stats(options_.emit, previous_, *now);
    previous_ = *now;
  }
}

SidecarStatus SidecarMonitor::check_engine() {
  auto& supervisor = *options_.supervisor;
  supervisor.reap_sidecar();
  const auto health = fetch_health();
  if (health && !answered_by_other_) {
    note_readable_answer();
    respawn_failure_.ended();
    other_program_.ended();
    const auto judged = judge(*health);
    supervisor.set_sidecar_status(judged);
    if (judged.is(SidecarStatus::State::Ready)) {
      // Only a reply that was read and says "not connected" asks for the attachment.
      if (const auto cdp = fetch_cdp_status(); cdp && !cdp->connected) post_cdp_start();
    }
    return supervisor.sidecar_status();
  }

  // Another program's answer is no answer of our engine's, which is started
  // and restarted as ever, so that it takes over once the port is free.
  const auto status = no_answer_from_our_engine();
  if (!health || status.is(SidecarStatus::State::Stopped)) {
    other_program_.ended();
    return status;
  }
  other_program_.failed(*answered_by_other_);
  supervisor.set_sidecar_status(SidecarStatus::error(*answered_by_other_));
  return supervisor.sidecar_status();
}

SidecarStatus SidecarMonitor::no_answer_from_our_engine() {
  auto& supervisor = *options_.supervisor;
  if (supervisor.quitting()) {
    respawn_failure_.ended();
    return SidecarStatus::stopped();
  }
  if (!supervisor.has_process()) {
    if (auto started = supervisor.start_sidecar(); !started) return start_failed(started.error().message);
    respawn_failure_.ended();
    note_sign_of_life();
  } else if (unanswered_too_long()) {
    return restart_unanswering();
  }
  // An engine that keeps dying or never answers is an error, not "starting" for ever.
  if (const auto reason = unanswered_across_processes()) {
    supervisor.set_sidecar_status(SidecarStatus::error(*reason));
    return supervisor.sidecar_status();
  }
  // A process runs (or was just started) but gives no usable answer; an error stays.
  if (!supervisor.sidecar_status().is(SidecarStatus::State::Error))
    supervisor.set_sidecar_status(SidecarStatus::starting());
  return supervisor.sidecar_status();
}

SidecarStatus SidecarMonitor::start_failed(const std::string& message) {
  // Tried again every pass: the same failure is one record, the status says it every pass.
  respawn_failure_.failed(message);
  options_.supervisor->set_sidecar_status(SidecarStatus::error(message));
  return options_.supervisor->sidecar_status();
}

void SidecarMonitor::note_sign_of_life() {
  watched_serial_ = options_.supervisor->process_serial();
  last_sign_of_life_ = options_.clock->now();
}

void SidecarMonitor::note_readable_answer() {
  note_sign_of_life();
  last_readable_answer_ = last_sign_of_life_;
  exits_at_last_answer_ = options_.supervisor->exits_seen();
  silence_logged_ = false;
}

bool SidecarMonitor::unanswered_too_long() {
  // A process not seen before is counted from now: it was started at most a pass ago.
  if (options_.supervisor->process_serial() != watched_serial_) {
    note_sign_of_life();
    return false;
  }
  return options_.clock->whole_seconds_since(last_sign_of_life_) >= options_.unanswered_limit.count();
}

std::optional<std::string> SidecarMonitor::unanswered_across_processes() {
  if (options_.clock->whole_seconds_since(last_readable_answer_) < options_.unanswered_limit.count())
    return std::nullopt;
  const auto silence = fmt::format("sidecar gave no readable answer for {}s", options_.unanswered_limit.count());
  const auto& supervisor = *options_.supervisor;
  const bool exited = supervisor.exits_seen() != exits_at_last_answer_;
  const auto reason = exited ? supervisor.last_exit() : silence;
  if (!silence_logged_) {
    silence_logged_ = true;
    if (exited)
      log::sidecar().error("{} - the last: {}", silence, reason);
    else
      log::sidecar().error("{}", silence);
  }
  return reason;
}

// An engine that lives but never listens, hangs, or answers what cannot be
// read would otherwise be "starting" for ever while nothing protects prompts.
SidecarStatus SidecarMonitor::restart_unanswering() {
  auto& supervisor = *options_.supervisor;
  const auto reason = fmt::format("sidecar gave no readable answer for {}s", options_.unanswered_limit.count());
  log::sidecar().error("{} - restarting it", reason);
  silence_logged_ = true;
  if (auto restarted = supervisor.restart_sidecar(); !restarted) return start_failed(restarted.error().message);
  respawn_failure_.ended();
  note_sign_of_life();
  // Until the new engine answers, the status says why it was replaced.
  if (!supervisor.quitting()) supervisor.set_sidecar_status(SidecarStatus::error(reason));
  return supervisor.quitting() ? SidecarStatus::stopped() : supervisor.sidecar_status();
}

SidecarStatus SidecarMonitor::judge(const Health& health) {
  if (health.ready) return SidecarStatus::ready();
  if (health.loading) return SidecarStatus::loading_model();
  if (health.error) return SidecarStatus::error(*health.error);
  return SidecarStatus::starting();
}

void SidecarMonitor::push_once_per_process(const SidecarStatus& status) {
  if (status.is(SidecarStatus::State::Stopped)) {
    pushed_serial_ = 0;
    return;
  }
  if (!status.is(SidecarStatus::State::Ready)) return;
  // A ready answer while no process of ours is stored comes from someone else.
  const auto serial = options_.supervisor->process_serial();
  if (serial == 0 || pushed_serial_ == serial) return;
  if (options_.push_switches) options_.push_switches();
  pushed_serial_ = serial;
}

net::Request SidecarMonitor::engine_request(std::string_view method, std::string_view path) const {
  net::Request request;
  request.method = std::string(method);
  request.host = options_.supervisor->host();
  request.port = options_.supervisor->port();
  request.path = std::string(path);
  request.timeout = options_.request_timeout;
  request.max_body_bytes = ENGINE_REPLY_MAX_BODY;
  return request;
}

std::optional<Health> SidecarMonitor::fetch_health() {
  answered_by_other_.reset();
  auto request = engine_request("GET", platform::engine::kHealthPath);
  // The health read goes to whoever answers; who that is decides what the answer is worth.
  request.before_sending = [this](const net::ConnectionEnds& ends) -> std::optional<std::string> {
    answered_by_other_ = options_.supervisor->health_read_refusal(ends);
    return std::nullopt;
  };
  const auto reply = net::send(request);
  if (!reply) return std::nullopt;
  return read_health(reply->body);
}

std::optional<CdpStatus> SidecarMonitor::fetch_cdp_status() {
  const auto reply = net::send(engine_request("GET", platform::engine::kCdpStatusPath));
  if (!reply) return std::nullopt;
  return read_cdp_status(reply->body);
}

void SidecarMonitor::post_cdp_start() {
  auto request = engine_request("POST", platform::engine::kCdpStartPath);
  request.before_sending = [supervisor = options_.supervisor](const net::ConnectionEnds& ends) {
    return supervisor->engine_peer_refusal(ends);
  };
  (void)net::send(request);
}

void sidecar_monitor(MonitorOptions options) {
  SidecarMonitor monitor(std::move(options));
  monitor.run();
}

void emit_stats(const EventSink& emit, const settings::AppSettings& previous, const settings::AppSettings& now) {
  if (same_counters(previous, now) || !emit) return;
  const auto rank = settings::rank_for(now.total_redacted);
  json::OrderedJson stats = StatsEvent{now.total_redacted, now.total_unvelmed, now.total_prompts, rank};
  emit(STATS_EVENT, stats);
  const auto old_rank = settings::rank_for(previous.total_redacted);
  if (old_rank.rank.tier != rank.rank.tier) {
    json::OrderedJson tier = rank.rank;
    emit(RANK_UP_EVENT, tier);
  }
}

}  // namespace qs::sidecar
