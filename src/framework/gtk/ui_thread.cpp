/*
 * Queues work from other threads on GLib's default main context and drops it once closed.
 * Acceptance is tested when a job is posted and again when its turn comes, so close() followed by
 * drain() runs the dropped callbacks of whatever is left.
 */
#include "framework/gtk/ui_thread.hpp"

#include <glib.h>

namespace qs::fw::gtk {

struct UiThread::Job {
  std::function<void()> work;
  std::function<void()> dropped;
  // Shared, so a queued job can still check acceptance after the UiThread is gone.
  std::shared_ptr<State> state;

  bool accepting() const {
    std::lock_guard lock(state->mutex);
    return state->accepting;
  }
};

UiThread::UiThread() : owner_(std::this_thread::get_id()), state_(std::make_shared<State>()) {}

bool UiThread::post(std::function<void()> work, std::function<void()> dropped) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->accepting) return false;
  }
  auto job = std::make_unique<Job>(Job{std::move(work), std::move(dropped), state_});
  // GLib owns the job from here; the destroy notify frees it on the UI thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto* queued = static_cast<const Job*>(data);
        // The lock is already released when the work runs, so the work may itself call post or
        // close without deadlock.
        if (queued->accepting()) {
          if (queued->work) queued->work();
        } else if (queued->dropped) {
          queued->dropped();
        }
        return G_SOURCE_REMOVE;
      },
      job.release(), [](gpointer data) { std::unique_ptr<Job> owned(static_cast<Job*>(data)); });
  posted_jobs_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void UiThread::close() {
  std::lock_guard lock(state_->mutex);
  state_->accepting = false;
}

// Call close() first: until then, queued jobs run their work instead of being dropped.
void UiThread::drain() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace qs::fw::gtk
