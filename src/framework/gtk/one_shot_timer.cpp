#include "framework/gtk/one_shot_timer.hpp"

#include <algorithm>
#include <utility>

namespace qs::fw::gtk {

void OneShotTimer::start(std::chrono::milliseconds delay, std::function<void()> work) {
  cancel();
  work_ = std::move(work);
  const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT);
  source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds), on_fire, this, nullptr);
}

void OneShotTimer::cancel() {
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
  work_ = nullptr;
}

gboolean OneShotTimer::on_fire(gpointer self) {
  auto* timer = static_cast<OneShotTimer*>(self);
  timer->source_ = 0;
  // The work may start the timer again or end its owner: it runs from a copy.
  auto work = std::exchange(timer->work_, nullptr);
  if (work) work();
  return G_SOURCE_REMOVE;
}

}  // namespace qs::fw::gtk
