/* What bench/run needs to see of a program's window from outside, on the X
 * display in DISPLAY. Windows are found by their exact title.
 *
 *   window_probe state TITLE
 *       prints "viewable", "hidden" or "missing"
 *   window_probe close TITLE
 *       asks the window to close the way a window manager does
 *       (WM_DELETE_WINDOW); exits 1 when there is no such window
 *   window_probe show TIMEOUT_MS TITLE PROGRAM [ARGS...]
 *       runs PROGRAM (a second launch that shows the window) and prints, in
 *       microseconds since the epoch:
 *         launched T      just before PROGRAM is started
 *         handed-over T   PROGRAM has ended (its request is with the instance)
 *         mapped T        the window is on screen (when it was seen to be)
 *         drawn T         the window shows a drawn page (likewise)
 *       "Drawn" is the first moment the window's pixels are not all one
 *       colour: until the page engine has painted, the window shows its plain
 *       background. Exits 2 when TIMEOUT_MS passes first. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

/* Checking a 400x780 window costs Xvfb about a millisecond. */
static const long kPollMicroseconds = 2000;

static long long now_us(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

static void sleep_us(long microseconds) {
  struct timespec pause = {microseconds / 1000000, (microseconds % 1000000) * 1000};
  nanosleep(&pause, NULL);
}

static Window find_by_title(Display *display, Window parent, const char *title) {
  Window root, ignored, *children = NULL, found = 0;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &ignored, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char *name = NULL;
    if (XFetchName(display, children[i], &name) && name) {
      if (strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
    if (!found) found = find_by_title(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

static int is_viewable(Display *display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

/* Errors for a window that went away between two requests are expected. */
static int ignore_x_error(Display *display, XErrorEvent *event) {
  (void)display;
  (void)event;
  return 0;
}

static int shows_more_than_one_colour(Display *display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
  XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return 0;
  int differs = 0;
  if (image->bits_per_pixel == 32) {
    /* The depth-24 visual leaves the top byte of each pixel undefined. */
    const unsigned first = *(const unsigned *)image->data & 0xffffffu;
    for (int y = 0; y < image->height && !differs; ++y) {
      const unsigned *row = (const unsigned *)(image->data + (long)y * image->bytes_per_line);
      for (int x = 0; x < image->width && !differs; ++x) differs = (row[x] & 0xffffffu) != first;
    }
  } else {
    const unsigned long first = XGetPixel(image, 0, 0);
    for (int y = 0; y < image->height && !differs; ++y)
      for (int x = 0; x < image->width && !differs; ++x) differs = XGetPixel(image, x, y) != first;
  }
  XDestroyImage(image);
  return differs;
}

static int close_window(Display *display, Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  return 0;
}

/* The second launch's end, timed by a thread that waits for nothing else. */
struct HandOver {
  pid_t child;
  long long at_us; /* read after the thread is joined */
};

static void *wait_for_hand_over(void *data) {
  struct HandOver *hand_over = data;
  waitpid(hand_over->child, NULL, 0);
  hand_over->at_us = now_us();
  return NULL;
}

static int show(Display *display, long timeout_ms, const char *title, char **program) {
  const long long deadline = now_us() + timeout_ms * 1000;
  printf("launched %lld\n", now_us());
  fflush(stdout);
  struct HandOver hand_over = {0, 0};
  if (posix_spawn(&hand_over.child, program[0], NULL, NULL, program, environ) != 0) {
    fprintf(stderr, "window_probe: could not start %s\n", program[0]);
    return 1;
  }
  pthread_t waiter;
  pthread_create(&waiter, NULL, wait_for_hand_over, &hand_over);
  long long mapped_us = 0, drawn_us = 0;
  Window window = 0;
  while (!drawn_us && now_us() < deadline) {
    if (!window || !is_viewable(display, window)) window = find_by_title(display, DefaultRootWindow(display), title);
    if (window && !mapped_us && is_viewable(display, window)) mapped_us = now_us();
    if (window && mapped_us && shows_more_than_one_colour(display, window)) drawn_us = now_us();
    if (!drawn_us) sleep_us(kPollMicroseconds);
  }
  pthread_join(waiter, NULL);
  printf("handed-over %lld\n", hand_over.at_us);
  if (mapped_us) printf("mapped %lld\n", mapped_us);
  if (drawn_us) {
    printf("drawn %lld\n", drawn_us);
    return 0;
  }
  fprintf(stderr, "window_probe: no drawn window \"%s\" within %ld ms\n", title, timeout_ms);
  return 2;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: window_probe state|close TITLE | show TIMEOUT_MS TITLE PROGRAM [ARGS...]\n");
    return 64;
  }
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "window_probe: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);
  int status = 0;
  if (strcmp(argv[1], "state") == 0) {
    const Window window = find_by_title(display, DefaultRootWindow(display), argv[2]);
    puts(!window ? "missing" : is_viewable(display, window) ? "viewable" : "hidden");
  } else if (strcmp(argv[1], "close") == 0) {
    const Window window = find_by_title(display, DefaultRootWindow(display), argv[2]);
    status = window ? close_window(display, window) : 1;
  } else if (strcmp(argv[1], "show") == 0 && argc >= 5) {
    status = show(display, atol(argv[2]), argv[3], argv + 4);
  } else {
    fprintf(stderr, "window_probe: unknown command %s\n", argv[1]);
    status = 64;
  }
  XCloseDisplay(display);
  return status;
}
