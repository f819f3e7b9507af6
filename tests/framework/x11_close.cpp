/*
 * Does what a window manager does when a title bar's close button is pressed: it searches the X
 * window tree for a title and sends that window a WM_DELETE_WINDOW message. Each call uses a
 * display connection of its own. False means that there was no display or no such window; true
 * means only that the message was sent, not that the window closed.
 */
#include "framework/x11_close.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>

namespace qs::fw::test {
namespace {

::Window find_by_title(Display* display, ::Window parent, std::string_view title) {
  ::Window root = 0, ignored = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &ignored, &children, &count)) return 0;
  ::Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
    // Searches deeper because a window manager may put a window inside a frame of its own.
    if (!found) found = find_by_title(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

bool send_window_manager_close(std::string_view title) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return false;
  const ::Window target = find_by_title(display.get(), DefaultRootWindow(display.get()), title);
  if (!target) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window.
  XSendEvent(display.get(), target, False, NoEventMask, &event);
  XFlush(display.get());
  return true;
}

}  // namespace qs::fw::test
