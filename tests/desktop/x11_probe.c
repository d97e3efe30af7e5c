/* What the desktop tests ask of the X server that xprop and xdotool cannot
 * do.
 *
 *   x11_probe close WINDOW_ID
 *     Asks the window to close as a window manager does: a WM_PROTOCOLS
 *     client message carrying WM_DELETE_WINDOW, sent to the window itself.
 *     The window is neither destroyed nor its client killed (which xdotool's
 *     windowclose and windowquit do); what happens next is up to the
 *     application. Fails if the window does not take WM_DELETE_WINDOW.
 *   x11_probe startup-watch SECONDS
 *     Prints "ready" once it listens, then the first startup-notification
 *     message (_NET_STARTUP_INFO_BEGIN and its _NET_STARTUP_INFO parts, sent
 *     to the root window) on one line. Fails if none comes in SECONDS.
 *
 * Exit status 0 on success, 1 on failure, 2 on a usage error. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int usage(void) {
  fprintf(stderr, "usage: x11_probe close WINDOW_ID | x11_probe startup-watch SECONDS\n");
  return 2;
}

static int close_window(Display* display, const char* text) {
  char* end = NULL;
  const unsigned long id = strtoul(text, &end, 0);
  if (!end || *end != '\0' || id == 0) return usage();
  const Window window = (Window)id;
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);

  /* A window manager sends the message only to a window that lists it. */
  Atom* listed = NULL;
  int count = 0;
  int takes_it = 0;
  if (XGetWMProtocols(display, window, &listed, &count)) {
    for (int i = 0; i < count; ++i) takes_it |= listed[i] == delete_window;
    XFree(listed);
  }
  if (!takes_it) {
    fprintf(stderr, "x11_probe: window 0x%lx does not take WM_DELETE_WINDOW\n", id);
    return 1;
  }
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)delete_window;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return 0;
}

static int watch_startup(Display* display, const char* text) {
  const int seconds = atoi(text);
  if (seconds <= 0) return usage();
  const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
  const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
  /* Senders address the root window with PropertyChangeMask. */
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);

  char message[4096];
  size_t length = 0;
  int started = 0;
  const time_t deadline = time(NULL) + seconds;
  while (time(NULL) < deadline) {
    if (!XPending(display)) {
      struct pollfd connection = {.fd = ConnectionNumber(display), .events = POLLIN};
      poll(&connection, 1, 200);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.format != 8) continue;
    if (event.xclient.message_type == begin) {
      started = 1;
      length = 0;
    } else if (event.xclient.message_type != more || !started) {
      continue;
    }
    /* Twenty bytes a part; the message ends with its first NUL byte. */
    for (int i = 0; i < 20; ++i) {
      const char byte = event.xclient.data.b[i];
      if (byte == '\0') {
        printf("%.*s\n", (int)length, message);
        return 0;
      }
      if (length + 1 < sizeof message) message[length++] = byte;
    }
  }
  fprintf(stderr, "x11_probe: no startup-notification message in %d s\n", seconds);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "x11_probe: cannot open the display\n");
    return 1;
  }
  int status;
  if (strcmp(argv[1], "close") == 0) {
    status = close_window(display, argv[2]);
  } else if (strcmp(argv[1], "startup-watch") == 0) {
    status = watch_startup(display, argv[2]);
  } else {
    status = usage();
  }
  XCloseDisplay(display);
  return status;
}
