#pragma once
// When the X connection breaks, GDK ends the process on the spot (status 1)
// from inside Xlib, before anything else can run. This puts a handler of ours
// in front of GDK's: it runs on the thread that found the connection gone and
// must not touch GTK or Xlib. If it returns, GDK's own handler ends the
// process as before. Displays other than X11 are left as they are.
#include <functional>

#include <gdk/gdk.h>

namespace qs::fw::gtk {

void watch_display_loss(GdkDisplay* display, std::function<void()> on_lost);

}  // namespace qs::fw::gtk
