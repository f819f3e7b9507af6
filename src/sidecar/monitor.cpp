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
    : options_(std::move(options)), previous_(options_.settings->settings_snapshot()) {}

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
  if (const auto health = fetch_health()) {
    note_sign_of_life();
    const auto judged = judge(*health);
    supervisor.set_sidecar_status(judged);
    if (judged.is(SidecarStatus::State::Ready)) {
      // Only a reply that was read and says "not connected" asks for the attachment.
      if (const auto cdp = fetch_cdp_status(); cdp && !cdp->connected) post_cdp_start();
    }
    return supervisor.sidecar_status();
  }

  if (supervisor.quitting()) return SidecarStatus::stopped();
  if (!supervisor.has_process()) {
    if (auto started = supervisor.start_sidecar(); !started) {
      log::sidecar().error("sidecar respawn failed: {}", started.error().message);
      supervisor.set_sidecar_status(SidecarStatus::error(started.error().message));
      return supervisor.sidecar_status();
    }
    note_sign_of_life();
  } else if (unanswered_too_long()) {
    return restart_unanswering();
  }
  // A process runs (or was just started) but gives no usable answer; an error stays.
  if (!supervisor.sidecar_status().is(SidecarStatus::State::Error))
    supervisor.set_sidecar_status(SidecarStatus::starting());
  return supervisor.sidecar_status();
}

void SidecarMonitor::note_sign_of_life() {
  watched_serial_ = options_.supervisor->process_serial();
  last_sign_of_life_ = options_.clock->now();
}

bool SidecarMonitor::unanswered_too_long() {
  // A process not seen before is counted from now: it was started at most a pass ago.
  if (options_.supervisor->process_serial() != watched_serial_) {
    note_sign_of_life();
    return false;
  }
  return options_.clock->whole_seconds_since(last_sign_of_life_) >= options_.unanswered_limit.count();
}

// An engine that lives but never listens, hangs, or answers what cannot be
// read would otherwise be "starting" for ever while nothing protects prompts.
SidecarStatus SidecarMonitor::restart_unanswering() {
  auto& supervisor = *options_.supervisor;
  const auto reason = fmt::format("sidecar gave no readable answer for {}s", options_.unanswered_limit.count());
  log::sidecar().error("{} - restarting it", reason);
  if (auto restarted = supervisor.restart_sidecar(); !restarted) {
    log::sidecar().error("sidecar respawn failed: {}", restarted.error().message);
    supervisor.set_sidecar_status(SidecarStatus::error(restarted.error().message));
    return supervisor.sidecar_status();
  }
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
    pushed_pid_.reset();
    return;
  }
  if (!status.is(SidecarStatus::State::Ready)) return;
  // A ready answer while no process of ours is stored comes from someone else.
  const auto pid = options_.supervisor->sidecar_pid();
  if (!pid || pushed_pid_ == pid) return;
  if (options_.push_switches) options_.push_switches();
  pushed_pid_ = pid;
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
  const auto reply = net::send(engine_request("GET", platform::engine::kHealthPath));
  if (!reply) return std::nullopt;
  return read_health(reply->body);
}

std::optional<CdpStatus> SidecarMonitor::fetch_cdp_status() {
  const auto reply = net::send(engine_request("GET", platform::engine::kCdpStatusPath));
  if (!reply) return std::nullopt;
  return read_cdp_status(reply->body);
}

void SidecarMonitor::post_cdp_start() { (void)net::send(engine_request("POST", platform::engine::kCdpStartPath)); }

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
