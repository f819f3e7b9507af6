#pragma once
// The asynchronous runtime shared by the whole program. A task is a function
// run on a worker thread; tasks may sleep or block, so the pool grows instead
// of queueing a task behind a busy worker (a 200-second engine request never
// delays a later command). Blocking work has a pool of its own.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace qs::fw {

// A pool of detached worker threads that starts a new worker whenever no idle
// one is free and lets idle workers end after a while. Workers share the
// pool's state, so a job still running when the pool goes away stays safe.
class ElasticPool {
 public:
  ElasticPool();
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  void submit(std::function<void()> job);
  // Accepts no further jobs; idle workers leave, busy ones after their job.
  void shutdown();
  std::size_t live_workers() const;
  std::size_t idle_workers() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::size_t idle = 0;
    std::size_t live = 0;
    bool stopping = false;
  };
  static void worker_loop(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

class Runtime {
 public:
  // An asynchronous task.
  void spawn(std::function<void()> task);
  // Work that blocks a thread for a while (process launches, long waits).
  void spawn_blocking(std::function<void()> work);
  void shutdown();

 private:
  ElasticPool tasks_;
  ElasticPool blocking_;
};

// A mutex that is only ever tried, never waited for. Its guard may be moved to,
// and released on, another thread.
class TryMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

   private:
    friend class TryMutex;
    explicit Guard(TryMutex* owner) : owner_(owner) {}
    void release() {
      if (owner_) owner_->locked_.store(false, std::memory_order_release);
      owner_ = nullptr;
    }
    TryMutex* owner_;
  };

  std::optional<Guard> try_lock() {
    bool expected = false;
    if (!locked_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return std::nullopt;
    return Guard(this);
  }
  bool is_locked() const { return locked_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> locked_{false};
};

// Starts a plain detached thread. A thread the system cannot start is an
// error value, never an exception that would end the program.
using ThreadStarter = std::function<Result<>(std::function<void()>)>;
Result<> start_detached_thread(std::function<void()> body);

// A signal that ends the program from outside: the console's Ctrl+C asks it
// to quit; on Linux a terminate or hang-up (how a desktop session or a
// service manager ends a program) means the session is ending under it.
struct QuitSignal {
  enum class Kind { Interrupt, SessionEnd };
  Kind kind = Kind::Interrupt;
  std::string_view name;  // "SIGINT", "SIGTERM", "SIGHUP"; "Ctrl+C" on Windows
};

// register_early_quit_signal, first thing at start: until register_quit_signal
// has run, a quit signal ends the program at once with code 0 (nothing has
// been started yet). register_quit_signal, before anything is started: from
// then on signals wait for wait_for_quit_signal, which blocks until the next
// one arrives (each signal is delivered once).
Result<> register_early_quit_signal();
Result<> register_quit_signal();
QuitSignal wait_for_quit_signal();

}  // namespace qs::fw
