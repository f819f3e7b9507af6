#pragma once
// The engine supervisor: owns the one `node server.mjs` process of the PII
// engine, starts it with its environment and the storage key on standard
// input, forgets it when it has exited, stops it for good on quit, and keeps
// the engine status that the main page shows. The engine monitor decides when
// to start it again and what its status is while it runs.
//
// Lock order: `start_lock` first and held through a whole start; below it the
// child, key and status locks are only ever taken one at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "platform/peers.hpp"
#include "net/endpoint.hpp"
#include "platform/process.hpp"
#include "sidecar/engine_peer.hpp"
#include "sidecar/server_end.hpp"
#include "sidecar/sidecar_status.hpp"
#include "sidecar/stale_sweep.hpp"

namespace qs::sidecar {

// The platform's Node.js lookup (Platform::node_executable).
using NodeLookup = std::function<std::optional<std::filesystem::path>()>;
using ProcessSpawner = std::function<Result<std::unique_ptr<platform::ChildProcess>>(const platform::SpawnOptions&)>;

struct SidecarOptions {
  std::filesystem::path sidecar_dir;    // the engine folder, holding server.mjs
  std::filesystem::path settings_path;  // handed to the engine
  // Asked only after the engine folder's own runtime gave no node.
  NodeLookup node_executable;
  // 64 lower-case hexadecimal digits, when start-up has the key already.
  std::optional<std::string> storage_key;

  std::string host = std::string(platform::engine::kHost);
  std::uint16_t port = platform::engine::kPort;
  // The stale-engine sweep: PowerShell on Windows, by its full path, and the pause after it.
  std::filesystem::path powershell = system_powershell();
  std::chrono::milliseconds sweep_limit = kStaleSweepLimit;
  std::chrono::milliseconds sweep_pause{250};
  std::shared_ptr<Clock> clock = system_clock();
  ProcessSpawner spawn_process = platform::spawn;
  // How long an ended engine's whole process tree is waited for.
  std::chrono::milliseconds tree_wait_limit{5000};
  // Who holds the server end of a connection; empty: the system's own tables.
  AcceptingProcesses accepting_processes;
  // Replaces the whole rule of who may receive what is sent to the engine
  // (nullopt lets a request go): for a stand-in engine that this supervisor
  // did not start. Empty: only the engine started here and its process tree.
  std::function<std::optional<std::string>(const net::ConnectionEnds&)> engine_peer_check;
};

class SidecarSupervisor {
 public:
  explicit SidecarSupervisor(SidecarOptions options);
  // Ends a stored engine process; the program itself never lets go of it.
  ~SidecarSupervisor();
  SidecarSupervisor(const SidecarSupervisor&) = delete;
  SidecarSupervisor& operator=(const SidecarSupervisor&) = delete;

  // Starts the engine unless one is stored or the program is quitting (both
  // count as success). Blocks for the sweep, its pause and the process creation.
  Result<> start_sidecar();
  // Ends the engine for good; safe to call again.
  void stop_sidecar();
  // Forgets the engine process if it has exited.
  void reap_sidecar();
  // Keeps the key and restarts the engine so that it receives it.
  void set_storage_key(std::string key);
  // Ends the stored engine process and starts a new one (nothing while quitting).
  Result<> restart_sidecar();

  void set_sidecar_status(SidecarStatus status);
  SidecarStatus sidecar_status() const;
  std::optional<std::uint32_t> sidecar_pid() const;
  bool has_process() const;
  // Tells engine processes apart even when the system reuses a process id:
  // changes with every process stored, 0 while none is.
  std::uint64_t process_serial() const;
  // How many stored processes were found to have exited, and the record of
  // the last one ("sidecar exited (exit code: 1)").
  std::uint64_t exits_seen() const;
  std::string last_exit() const;
  bool quitting() const { return quitting_.load(); }

  // Before anything but a health or status read goes to the engine port: nullopt
  // when the server end of this connection belongs to the process tree of the
  // engine stored here, otherwise why nothing may be sent (see EnginePeer).
  std::optional<std::string> engine_peer_refusal(const net::ConnectionEnds& ends);
  // The same verdict for the health read, which goes to whoever answers and
  // is only weighed by it: a connection whose server end is held by a process
  // a full look-up already found in our engine's tree is ours without another.
  // It no longer sees another process holding that same socket beside it.
  std::optional<std::string> health_read_refusal(const net::ConnectionEnds& ends);

  // Ends engine processes of this program's engine folder left from earlier
  // runs (and what their trees left holding the port), then pauses so that
  // they let go of the port.
  void kill_stale_sidecars();

  const std::string& host() const { return options_.host; }
  std::uint16_t port() const { return options_.port; }
  std::filesystem::path script_path() const;

 private:
  std::optional<std::filesystem::path> choose_node() const;
  platform::SpawnOptions engine_process(const std::filesystem::path& node, const std::filesystem::path& script,
                                        const std::optional<std::string>& key) const;
  void hand_over_key(platform::ChildProcess& child, const std::optional<std::string>& key);
  // Takes the stored process out, ends its tree and waits for it, all under the child lock.
  void end_stored_process();
  // Ends the whole tree and waits for it, within the limit, and for the process itself.
  void end_engine_tree(platform::ChildProcess& child) const;
  // The full look-up: every holder of the server end must be in the tree.
  std::optional<std::string> judged_by_full_look_up(const net::ConnectionEnds& ends);

  const SidecarOptions options_;
  std::mutex key_mutex_;
  std::optional<std::string> storage_key_;
  mutable std::shared_mutex status_mutex_;
  SidecarStatus status_;
  mutable std::mutex child_mutex_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::uint64_t child_serial_ = 0;
  std::uint64_t children_stored_ = 0;
  // Processes a full look-up found holding a connection of ours, all in the
  // tree of the engine with this serial.
  std::uint64_t known_serial_ = 0;
  std::vector<std::uint32_t> known_holders_;
  ServerEndLook server_end_look_;
  std::uint64_t exits_seen_ = 0;
  std::string last_exit_;
  std::mutex start_mutex_;
  std::atomic<bool> quitting_{false};
  EnginePeer peer_;
};

// "exit code: 1", or "exit code: 0xc0000005" when the code's top bit is set.
std::string exit_status_text(int code);

}  // namespace qs::sidecar
