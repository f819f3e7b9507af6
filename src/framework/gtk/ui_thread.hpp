#pragma once
// The user-interface thread: GTK and WebKit are only touched there. Work from
// other threads is queued on the default GLib main context; a caller that
// needs the result waits for it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/result.hpp"

namespace qs::fw::gtk {

class UiThread {
 public:
  // The calling thread becomes the UI thread.
  UiThread();

  bool is_current() const { return std::this_thread::get_id() == owner_; }

  // Queues work; false once the loop has ended. `dropped` runs instead of
  // `work` when the loop ends before the work's turn.
  bool post(std::function<void()> work, std::function<void()> dropped = {});

  // Runs work on the UI thread (at once when already there) and waits for it.
  template <class T>
  Result<T> call(std::function<Result<T>()> work);

  // How many jobs were queued so far: each one wakes the UI thread.
  std::uint64_t posted_jobs() const { return posted_jobs_.load(std::memory_order_relaxed); }

  // Stops accepting work; work still queued is dropped by drain().
  void close();
  // Runs (drops) whatever is still queued. UI thread only.
  void drain();

 private:
  struct State {
    std::mutex mutex;
    bool accepting = true;
  };
  struct Job;
  std::thread::id owner_;
  std::shared_ptr<State> state_;
  std::atomic<std::uint64_t> posted_jobs_ = 0;
};

template <class T>
Result<T> UiThread::call(std::function<Result<T>()> work) {
  if (is_current()) return work();
  struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> outcome;
    void set(Result<T> value) {
      std::lock_guard lock(mutex);
      outcome = std::move(value);
      done.notify_all();
    }
  };
  auto completion = std::make_shared<Completion>();
  const bool queued = post([completion, work = std::move(work)] { completion->set(work()); },
                           [completion] { completion->set(fail("the event loop has ended")); });
  if (!queued) return fail("the event loop has ended");
  std::unique_lock lock(completion->mutex);
  completion->done.wait(lock, [&] { return completion->outcome.has_value(); });
  return std::move(*completion->outcome);
}

}  // namespace qs::fw::gtk
