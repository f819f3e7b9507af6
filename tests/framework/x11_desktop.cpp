/*
 * Finds other programs' windows by title and acts on them through Xlib: asks them to close, drops
 * files on them, moves the keyboard focus, reads the focus and the opacity. Every public function
 * opens its own display connection, which closes when it returns, so they share no state and need
 * no order of calls. The drop plays the source side of XDND: it owns the selection, announces
 * positions, serves the data and drops after repeated acceptance, all under one deadline.
 */
#include "framework/x11_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

namespace qs::fw::test {
namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// unique_ptr does not call its deleter for null, so a failed open gives an empty pointer for the
// callers to test.
DisplayPtr open_display() { return DisplayPtr(XOpenDisplay(nullptr), XCloseDisplay); }

std::string name_of(Display* display, ::Window window) {
  char* name = nullptr;
  std::string text;
  if (XFetchName(display, window, &name) && name) {
    text = name;
    XFree(name);
  }
  return text;
}

::Window find_by_title(Display* display, ::Window parent, std::string_view title) {
  ::Window root = 0, ignored = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &ignored, &children, &count)) return 0;
  ::Window found = 0;
  // Depth first: a child is compared before its own descendants, and the first match ends the
  // search. Of two windows with one title, the one met first in stacking order, bottom to top, is
  // taken.
  for (unsigned i = 0; i < count && !found; ++i) {
    if (name_of(display, children[i]) == title) found = children[i];
    if (!found) found = find_by_title(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

// `data` may hold five longs at most, the size of data.l; slots it leaves out stay 0 from the
// empty initialiser.
void send_client_message(Display* display, ::Window target, Atom type, std::initializer_list<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  std::copy(data.begin(), data.end(), event.xclient.data.l);
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// The XDND version the window speaks, or 0 when it takes no drops.
long xdnd_version(Display* display, ::Window window) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long version = 0;
  // The property is read as one item of type ATOM; a missing property or another type gives no
  // items, and the version stays 0.
  if (XGetWindowProperty(display, window, XInternAtom(display, "XdndAware", False), 0, 1, False, XA_ATOM, &type,
                         &format, &items, &after, &data) == Success &&
      data && items == 1)
    version = static_cast<long>(*reinterpret_cast<Atom*>(data));
  if (data) XFree(data);
  return version;
}

bool next_event(Display* display, XEvent& event, std::chrono::milliseconds wait) {
  // Xlib may already have read events into its own queue, where poll on the socket cannot see
  // them, so the queue is asked first. The second XPending is needed because readable bytes need
  // not make an event, and XNextEvent would then block beyond `wait`.
  if (!XPending(display)) {
    pollfd ready{ConnectionNumber(display), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0 || !XPending(display)) return false;
  }
  XNextEvent(display, &event);
  return true;
}

// Hands the dragged data to the window that asked for it.
void answer_selection_request(Display* display, const XSelectionRequestEvent& request, Atom uri_list,
                              const std::string& data) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  // None tells the requestor that it was refused; it stays for targets other than text/uri-list.
  reply.xselection.property = None;
  if (request.target == uri_list && request.property != None) {
    // The data must be in the property before the notification goes out, since the requestor reads
    // it on that event.
    XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    reply.xselection.property = request.property;
  }
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
}

}  // namespace

bool send_window_manager_close(std::string_view title) {
  auto display = open_display();
  if (!display) return false;
  const ::Window target = find_by_title(display.get(), DefaultRootWindow(display.get()), title);
  if (!target) return false;
  send_client_message(display.get(), target, XInternAtom(display.get(), "WM_PROTOCOLS", False),
                      {static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False)), CurrentTime});
  return true;
}

bool drop_uris_on_window(std::string_view title, const std::string& uri_list, std::chrono::milliseconds limit) {
  auto display = open_display();
  if (!display) return false;
  Display* d = display.get();
  const ::Window root = DefaultRootWindow(d);
  const ::Window target = find_by_title(d, root, title);
  if (!target) return false;
  // Both sides speak the lower version: a window with 4 gets 4, one with 6 gets 5. A window
  // without XdndAware counts as 0 and is turned away below.
  const long version = std::min(xdnd_version(d, target), 5L);
  if (version < 3) return false;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  XWindowAttributes attributes{};
  while (XGetWindowAttributes(d, target, &attributes) && attributes.map_state != IsViewable) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The pointer is where the drop happens, as under a hand: the page looks
  // for what lies under the pointer when the drop arrives.
  int x = 0, y = 0;
  ::Window child = 0;
  // An 800 by 600 window gives its point (400, 300), turned into the root coordinates that the
  // pointer warp and XdndPosition use.
  XTranslateCoordinates(d, target, root, attributes.width / 2, attributes.height / 2, &x, &y, &child);
  XWarpPointer(d, None, root, 0, 0, 0, 0, x, y);

  const auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  const Atom uri_list_type = atom("text/uri-list");
  // This window is never shown; it names the drag's source and owns the selection, so requests for
  // the data arrive on this connection.
  const ::Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, atom("XdndSelection"), source, CurrentTime);
  const auto from = static_cast<long>(source);
  // x takes the upper 16 bits and y the lower: (960, 540) becomes 62915100.
  const auto position = [&] {
    send_client_message(d, target, atom("XdndPosition"),
                        {from, 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(atom("XdndActionCopy"))});
  };
  send_client_message(d, target, atom("XdndEnter"), {from, version << 24, static_cast<long>(uri_list_type), 0, 0});
  position();

  // The window fetches the data and answers each position with a status once
  // it knows whether it takes the drop. Like a hand, the pointer lingers for
  // a few positions before the drop.
  constexpr int kAcceptedPositionsBeforeDrop = 3;
  int accepted = 0;
  bool dropped = false, finished = false;
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    XEvent event{};
    if (!next_event(d, event, std::chrono::milliseconds(100))) {
      // After 100 ms of silence the position is sent again, which also gives a target that refused
      // another chance.
      if (!dropped) position();
      continue;
    }
    // Requests are answered before and after the drop, because a target may fetch the data at
    // either time.
    if (event.type == SelectionRequest) {
      answer_selection_request(d, event.xselectionrequest, uri_list_type, uri_list);
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus") && !dropped) {
      // Bit 0 says whether the target would take the drop. A refusal leaves `accepted` as it is;
      // the time-out branch asks again.
      if (!(event.xclient.data.l[1] & 1)) continue;
      // The first and second acceptance lead to another position, the third to the drop.
      if (++accepted < kAcceptedPositionsBeforeDrop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        position();
        continue;
      }
      send_client_message(d, target, atom("XdndDrop"), {from, 0, CurrentTime});
      dropped = true;
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
      finished = true;
    }
  }
  // A drag that ends without a drop is called off, or the target would go on treating it as in
  // progress.
  if (!dropped) send_client_message(d, target, atom("XdndLeave"), {from, 0});
  XDestroyWindow(d, source);
  XFlush(d);
  return dropped;
}

bool focus_root_window() {
  auto display = open_display();
  if (!display) return false;
  XSetInputFocus(display.get(), DefaultRootWindow(display.get()), RevertToNone, CurrentTime);
  // XSync waits until the server has handled the request, which a mere flush would not.
  XSync(display.get(), False);
  return true;
}

std::string focused_window_title() {
  auto display = open_display();
  if (!display) return {};
  Display* d = display.get();
  ::Window focused = 0;
  int revert = 0;
  XGetInputFocus(d, &focused, &revert);
  // The focus may sit on a child of the top-level window: climb to the first with a title.
  while (focused != None && focused != PointerRoot) {
    auto name = name_of(d, focused);
    if (!name.empty()) return name;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, focused, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (focused == root) break;
    focused = parent;
  }
  return {};
}

std::optional<double> window_opacity(std::string_view title) {
  const auto display = open_display();
  if (!display) return std::nullopt;
  const ::Window window = find_by_title(display.get(), DefaultRootWindow(display.get()), title);
  if (!window) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  double opacity = 1.0;
  // The property spans 0 to 0xffffffff, so 0x80000000 reads as about 0.5. Xlib hands 32-bit items
  // over as unsigned long, hence the cast below.
  if (XGetWindowProperty(display.get(), window, XInternAtom(display.get(), "_NET_WM_WINDOW_OPACITY", False), 0, 1,
                         False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      data && items == 1)
    opacity = static_cast<double>(*reinterpret_cast<unsigned long*>(data)) / 0xffffffffUL;
  if (data) XFree(data);
  return opacity;
}

}  // namespace qs::fw::test
