#pragma once
// A timer that runs its work once on the UI thread's loop, unless cancelled
// first. UI thread only; the timer must outlive its running, so the owner
// cancels it (or lets it go) before it dies.
#include <chrono>
#include <functional>

#include <glib.h>

namespace qs::fw::gtk {

class OneShotTimer {
 public:
  OneShotTimer() = default;
  ~OneShotTimer() { cancel(); }
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Starts over when it runs already.
  void start(std::chrono::milliseconds delay, std::function<void()> work);
  void cancel();
  bool active() const { return source_ != 0; }

 private:
  static gboolean on_fire(gpointer self);

  guint source_ = 0;
  std::function<void()> work_;
};

}  // namespace qs::fw::gtk
