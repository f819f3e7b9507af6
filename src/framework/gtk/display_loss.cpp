#include "framework/gtk/display_loss.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace qs::fw::gtk {
namespace {

// Xlib keeps one process-wide handler, so ours is process-wide too; both are
// set once, before the event loop runs.
std::function<void()> g_on_lost;
XIOErrorHandler g_gdk_handler = nullptr;

int on_io_error(Display* display) {
  if (g_on_lost) g_on_lost();
  // Returning lets Xlib end the process itself.
  return g_gdk_handler ? g_gdk_handler(display) : 0;
}

}  // namespace

void watch_display_loss(GdkDisplay* display, std::function<void()> on_lost) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  g_on_lost = std::move(on_lost);
  const XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
  if (previous != on_io_error) g_gdk_handler = previous;
}

}  // namespace qs::fw::gtk
