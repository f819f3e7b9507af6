#include "sidecar/supervisor.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.hpp"
#include "sidecar/path_text.hpp"
#include "sidecar/server_end.hpp"
#include "sidecar/stale_sweep.hpp"
#include "socket_owners/connection_owner.hpp"

namespace qs::sidecar {
namespace {

#ifdef _WIN32
constexpr std::string_view kRuntimePlatformFolder = "win-x64";
constexpr std::string_view kNodeFile = "node.exe";
#else
constexpr std::string_view kRuntimePlatformFolder = "linux-x64";
constexpr std::string_view kNodeFile = "node";
#endif

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string exit_status_text(int code) {
  const auto bits = static_cast<std::uint32_t>(code);
  if (bits & 0x80000000u) return fmt::format("exit code: 0x{:x}", bits);
  return fmt::format("exit code: {}", code);
}

namespace {

AcceptingProcesses system_tables_unless(AcceptingProcesses given) {
  if (given) return given;
  return [](const net::ConnectionEnds& ends) { return socket_owners::accepting_processes(ends); };
}

}  // namespace

SidecarSupervisor::SidecarSupervisor(SidecarOptions options)
    : options_(std::move(options)),
      storage_key_(options_.storage_key),
      peer_(options_.port, system_tables_unless(options_.accepting_processes)) {}

SidecarSupervisor::~SidecarSupervisor() {
  std::lock_guard lock(child_mutex_);
  if (child_) end_engine_tree(*child_);
}

// Ending an engine we are letting go of: failures change nothing, so they are
// ignored. A child of the engine left running would keep the port from the next.
void SidecarSupervisor::end_engine_tree(platform::ChildProcess& child) const {
  (void)child.kill_tree();
  (void)child.wait_tree(options_.tree_wait_limit);
  (void)child.wait();
}

std::filesystem::path SidecarSupervisor::script_path() const {
  return options_.sidecar_dir / platform::engine::kScript;
}

Result<> SidecarSupervisor::start_sidecar() {
  if (quitting_.load()) return ok();
  std::lock_guard start(start_mutex_);
  reap_sidecar();
  if (has_process()) return ok();

  // Found missing before the sweep: without an engine to start, the sweep,
  // which reads every process, would run every second for nothing.
  const auto node = choose_node();
  if (!node) return fail("could not find a `node` executable");
  const auto script = script_path();
  if (!is_existing_file(script)) return fail("sidecar entry not found at " + path_text(script));

  kill_stale_sidecars();

  log::sidecar().info("spawning sidecar: {} {}", path_text(*node), path_text(script));
  std::optional<std::string> key;
  {
    std::lock_guard lock(key_mutex_);
    key = storage_key_;
  }
  auto spawned = options_.spawn_process(engine_process(*node, script, key));
  if (!spawned) return fail(spawned.error());
  std::unique_ptr<platform::ChildProcess> child = std::move(*spawned);
  hand_over_key(*child, key);

  std::unique_ptr<platform::ChildProcess> displaced;
  {
    std::lock_guard lock(child_mutex_);
    // A quit that began while the process was being created must not find
    // an engine left behind.
    if (!quitting_.load()) {
      displaced = std::exchange(child_, std::move(child));
      child_serial_ = ++children_stored_;
      if (displaced) end_engine_tree(*displaced);
    }
  }
  if (child) {
    log::sidecar().info("sidecar spawned during quit - closing it");
    end_engine_tree(*child);
    return ok();
  }
  set_sidecar_status(SidecarStatus::starting());
  return ok();
}

std::optional<std::filesystem::path> SidecarSupervisor::choose_node() const {
  const auto runtime = options_.sidecar_dir / platform::engine::kRuntimeFolder;
  for (const auto& candidate : {runtime / kRuntimePlatformFolder / kNodeFile, runtime / kNodeFile}) {
    if (is_existing_file(candidate)) return candidate;
  }
  if (options_.node_executable) return options_.node_executable();
  return std::nullopt;
}

platform::SpawnOptions SidecarSupervisor::engine_process(const std::filesystem::path& node,
                                                         const std::filesystem::path& script,
                                                         const std::optional<std::string>& key) const {
  platform::SpawnOptions process;
  process.program = node;
  process.args = {path_text(script)};
  process.working_dir = options_.sidecar_dir;
  // The engine's environment is exactly what is set here: none of these may
  // reach it from this program's own environment (a key-less engine told that
  // a key follows on its input, say).
  process.env_removed = {std::string(platform::engine::kHostVariable), std::string(platform::engine::kPortVariable),
                         std::string(platform::engine::kSettingsVariable),
                         std::string(platform::engine::kKeyStdinVariable)};
  process.env = {
      {std::string(platform::engine::kHostVariable), options_.host},
      {std::string(platform::engine::kPortVariable), std::to_string(options_.port)},
      {std::string(platform::engine::kSettingsVariable), path_text(options_.settings_path)},
  };
  if (key) process.env.emplace_back(std::string(platform::engine::kKeyStdinVariable), "1");
  // The engine may run its server in processes of its own: they are the engine too.
  process.own_tree = true;
  process.stdin_mode = key ? platform::StdinMode::Piped : platform::StdinMode::Null;
  process.stdout_mode = platform::OutputMode::Inherit;
  process.stderr_mode = platform::OutputMode::Inherit;
  return process;
}

void SidecarSupervisor::hand_over_key(platform::ChildProcess& child, const std::optional<std::string>& key) {
  if (!key) return;
  if (auto written = child.write_stdin(*key + "\n"); !written)
    log::sidecar().error("could not hand the storage key to the sidecar: {}", written.error().message);
  // The engine reads up to the end of its input, with or without the whole line.
  child.close_stdin();
}

void SidecarSupervisor::stop_sidecar() {
  quitting_.store(true);
  end_stored_process();
  kill_stale_sidecars();
  set_sidecar_status(SidecarStatus::stopped());
}

void SidecarSupervisor::end_stored_process() {
  std::lock_guard lock(child_mutex_);
  child_serial_ = 0;
  if (auto child = std::move(child_)) end_engine_tree(*child);
}

Result<> SidecarSupervisor::restart_sidecar() {
  if (quitting_.load()) return ok();
  end_stored_process();
  return start_sidecar();
}

void SidecarSupervisor::reap_sidecar() {
  std::lock_guard lock(child_mutex_);
  if (!child_) return;
  const auto ended = child_->try_wait();
  if (!ended) {
    log::sidecar().warn("sidecar wait failed: {}", ended.error().message);
    return;
  }
  if (!*ended) return;
  last_exit_ = fmt::format("sidecar exited ({})", exit_status_text(**ended));
  ++exits_seen_;
  log::sidecar().warn("{}", last_exit_);
  // What it started may still hold the port, where no new engine could listen.
  end_engine_tree(*child_);
  child_.reset();
  child_serial_ = 0;
}

void SidecarSupervisor::set_storage_key(std::string key) {
  if (quitting_.load()) return;
  {
    std::lock_guard lock(key_mutex_);
    if (storage_key_ == key) return;
    storage_key_ = std::move(key);
  }
  if (quitting_.load()) return;
  log::sidecar().info("storage key is ready; restarting the sidecar so remember can load");
  end_stored_process();
  kill_stale_sidecars();
  if (quitting_.load()) return;
  if (auto started = start_sidecar(); !started)
    log::sidecar().error("sidecar restart with the storage key failed: {}", started.error().message);
}

void SidecarSupervisor::set_sidecar_status(SidecarStatus status) {
  std::unique_lock lock(status_mutex_);
  status_ = std::move(status);
}

SidecarStatus SidecarSupervisor::sidecar_status() const {
  std::shared_lock lock(status_mutex_);
  return status_;
}

std::optional<std::uint32_t> SidecarSupervisor::sidecar_pid() const {
  std::lock_guard lock(child_mutex_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

bool SidecarSupervisor::has_process() const {
  std::lock_guard lock(child_mutex_);
  return child_ != nullptr;
}

std::uint64_t SidecarSupervisor::process_serial() const {
  std::lock_guard lock(child_mutex_);
  return child_serial_;
}

std::optional<std::string> SidecarSupervisor::engine_peer_refusal(const net::ConnectionEnds& ends) {
  if (options_.engine_peer_check) return options_.engine_peer_check(ends);
  // An engine that has exited is let go first: its tree must not lend its
  // trust to whoever holds the port now.
  reap_sidecar();
  return judged_by_full_look_up(ends);
}

std::optional<std::string> SidecarSupervisor::health_read_refusal(const net::ConnectionEnds& ends) {
  if (options_.engine_peer_check) return options_.engine_peer_check(ends);
  reap_sidecar();
  std::vector<std::uint32_t> known;
  {
    std::lock_guard lock(child_mutex_);
    if (child_ && known_serial_ == child_serial_) known = known_holders_;
  }
  if (server_end_look_.held_by_one_of(ends, known)) {
    std::lock_guard lock(child_mutex_);
    // Still the same engine, and those processes (not others given their ids) still in its tree.
    const bool still_ours = child_ && known_serial_ == child_serial_ &&
                            std::all_of(known.begin(), known.end(), [&](std::uint32_t pid) { return child_->in_tree(pid); });
    if (still_ours) return std::nullopt;
  }
  return judged_by_full_look_up(ends);
}

std::optional<std::string> SidecarSupervisor::judged_by_full_look_up(const net::ConnectionEnds& ends) {
  const auto holders = peer_.accepting(ends);
  std::lock_guard lock(child_mutex_);
  if (!child_) return peer_.refusal(holders, {});
  auto refusal = peer_.refusal(holders, [&](std::uint32_t pid) { return child_->in_tree(pid); });
  if (!refusal && holders) {
    known_serial_ = child_serial_;
    known_holders_ = *holders;
  }
  return refusal;
}

std::uint64_t SidecarSupervisor::exits_seen() const {
  std::lock_guard lock(child_mutex_);
  return exits_seen_;
}

std::string SidecarSupervisor::last_exit() const {
  std::lock_guard lock(child_mutex_);
  return last_exit_;
}

void SidecarSupervisor::kill_stale_sidecars() {
  end_stale_engines(script_path(), options_.port, options_.powershell, options_.sweep_limit);
  options_.clock->sleep_for(options_.sweep_pause);
}

}  // namespace qs::sidecar
