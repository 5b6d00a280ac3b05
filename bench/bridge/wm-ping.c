/* Pings a window the way a window manager does (_NET_WM_PING) one ping after another until it is
 * sent TERM, then prints the longest round trip in milliseconds: how long the window's main loop
 * was held at most meanwhile. A ping still unanswered at the end counts with its time so far.
 * usage: wm-ping WINDOW-ID  (prints "ready" once it listens) */
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static volatile sig_atomic_t stop;
static void on_term(int sig) {
  (void)sig;
  stop = 1;
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: wm-ping WINDOW-ID\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  Window w = (Window)strtoul(argv[1], NULL, 10), root = DefaultRootWindow(d);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), ping = XInternAtom(d, "_NET_WM_PING", False);
  /* The answer is sent to the root window for whoever listens to its substructure. */
  XSelectInput(d, root, SubstructureNotifyMask);
  signal(SIGTERM, on_term);
  puts("ready");
  fflush(stdout);
  double longest = 0;
  long serial = 0;
  while (!stop) {
    XEvent e = {0};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)ping;
    e.xclient.data.l[1] = ++serial;
    e.xclient.data.l[2] = (long)w;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    const double sent = now_ms();
    int answered = 0;
    while (!answered && !stop) {
      while (!answered && XPending(d)) {
        XEvent r;
        XNextEvent(d, &r);
        answered = r.type == ClientMessage && r.xclient.message_type == protocols &&
                   (Atom)r.xclient.data.l[0] == ping && r.xclient.data.l[1] == serial;
      }
      if (answered) break;
      struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 20);
    }
    const double took = now_ms() - sent;
    if (took > longest) longest = took;
    if (answered) {
      struct timespec pause = {0, 2 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  }
  printf("%.1f\n", longest);
  XCloseDisplay(d);
  return 0;
}
