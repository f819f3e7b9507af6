#pragma once
// Which processes hold given sockets, from the socket links in
// /proc/<pid>/fd. Every process counts: a socket may be shared, and one
// holder that is not ChatGPT decides. Reading every open file of every
// process on each probe, though, costs more than the probe itself on a busy
// desktop. So the holders of each listening socket are remembered from one
// walk over all processes, and a later look reads only those holders (still
// the same processes, by their start time) and the processes that appeared
// since. Everything is walked again when a listener is new, a holder has
// changed, or a socket is not found among them, and at least every ten
// minutes. A foreign process that takes our connection shows on that very
// look (it holds the end outside the remembered holders, so everyone is
// asked); the slow walk only finds one handed the listener that has taken
// none of our connections, and a walk costs as much as a busy desktop has
// processes and open files.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/clock.hpp"
#include "socket_owners/connection_owner.hpp"

namespace qs::socket_owners {

using Holders = std::map<std::uint64_t, std::set<std::uint32_t>>;

inline constexpr auto FULL_WALK_INTERVAL = std::chrono::minutes(10);

class SocketHolders {
 public:
  explicit SocketHolders(std::chrono::nanoseconds full_walk_interval = FULL_WALK_INTERVAL,
                         std::shared_ptr<Clock> clock = system_clock())
      : full_walk_interval_(full_walk_interval), clock_(std::move(clock)) {}

  // The holders of each wanted socket inode that anyone holds. `listeners`
  // are the listening sockets our connection came through: only their holders
  // (and processes they started) can hold a connection they accepted.
  // nullopt when the tables' deadline passes first.
  std::optional<Holders> find(const std::set<std::uint64_t>& wanted, const std::set<std::uint64_t>& listeners,
                              const OwnerTables& tables);

 private:
  // What the last walk for one set of listeners saw, and what later looks added.
  struct Remembered {
    std::filesystem::path proc_root;
    std::chrono::steady_clock::time_point walked_at;
    Holders listener_holders;
    std::map<std::uint32_t, std::uint64_t> start_times;  // of every listener holder
    std::vector<std::uint32_t> known_pids;                // sorted
    std::optional<std::uint64_t> last_pid;                // the newest process then, when the kernel tells
  };

  std::optional<Holders> walk_all(const std::set<std::uint64_t>& wanted, const std::set<std::uint64_t>& listeners,
                                  const OwnerTables& tables);

  std::chrono::nanoseconds full_walk_interval_;
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  // By listener set: the debugging port's and the engine's are looked up in turn.
  std::map<std::set<std::uint64_t>, Remembered> remembered_;
};

// The one the program's look-ups share.
SocketHolders& shared_socket_holders();

// Which of the sockets one process holds, read from the links of its fd
// folder under the tables' /proc as every look-up reads them; empty when it
// holds none or has gone.
std::set<std::uint64_t> sockets_held(std::uint32_t pid, const std::set<std::uint64_t>& inodes,
                                     const OwnerTables& tables = {});

}  // namespace qs::socket_owners
