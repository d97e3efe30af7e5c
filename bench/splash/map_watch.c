/* Times a launch to its first pixels on the X server of DISPLAY.
 *
 *   map_watch SPLASH_TITLE WINDOW_TITLE COMMAND [ARGUMENT]...
 *
 * Watches the root window for windows being mapped, then starts COMMAND and
 * prints two numbers, in milliseconds since the start: when the first
 * window titled SPLASH_TITLE was mapped (the splash screen; -1 if none was
 * before the other), and when the first window titled WINDOW_TITLE was. The
 * splash library maps its window and puts the image in the same flush, so
 * the map is when its first pixels reach the server. COMMAND, its output
 * sent to /dev/null, is killed then.
 * Exit status 1 when no such window maps within 60 s. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int titled(Display* display, Window window, const char* title) {
  char* name = NULL;
  int match = XFetchName(display, window, &name) && name && strcmp(name, title) == 0;
  if (name) XFree(name);
  return match;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: map_watch SPLASH_TITLE WINDOW_TITLE COMMAND [ARGUMENT]...\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) return 1;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    /* The command's own output is not the measurement. */
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  double splash = -1, window = -1;
  while (window < 0 && now_ms() - start < 60000) {
    if (!XPending(display)) {
      struct pollfd entry = {ConnectionNumber(display), POLLIN, 0};
      poll(&entry, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify) continue;
    const double at = now_ms() - start;
    if (splash < 0 && titled(display, event.xmap.window, argv[1])) splash = at;
    if (titled(display, event.xmap.window, argv[2])) window = at;
  }
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  printf("%.1f %.1f\n", splash, window);
  return window < 0;
}
