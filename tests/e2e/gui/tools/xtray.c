/* A system tray of the older XEmbed kind, for tests: it owns the screen's tray selection, embeds
 * each icon that asks to dock, side by side at SIZE pixels on a black strip of its own, prints
 * that window's id and runs until it is ended. With no StatusNotifier host on the session bus, a
 * tray icon falls back to this protocol, as under a panel that knows only XEmbed. Up to eight
 * icons are in view.
 * usage: xtray SIZE */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kRequestDock = 0, kEmbeddedNotify = 0 };

static void send_message(Display* d, Window to, Window about, Atom type, long mask, long l1, long l2, long l3) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = about;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  XSendEvent(d, to, False, mask, &e);
}

/* An icon may go away between its request and the embedding; a tray lives on. */
static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  int size = argc == 2 ? atoi(argv[1]) : 0;
  if (size < 8 || size > 256) {
    fprintf(stderr, "usage: xtray SIZE (8 to 256)\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  /* At the screen's bottom right, like a panel, where the program's windows leave it in view. */
  Window host = XCreateSimpleWindow(d, root, DisplayWidth(d, screen) - 8 * size, DisplayHeight(d, screen) - size,
                                    (unsigned)size, (unsigned)size, 0, 0, BlackPixel(d, screen));
  XStoreName(d, host, "xtray");
  XSelectInput(d, host, SubstructureNotifyMask);
  long horizontal = 0, icon_size = size;
  XChangeProperty(d, host, XInternAtom(d, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char*)&horizontal, 1);
  XChangeProperty(d, host, XInternAtom(d, "_NET_SYSTEM_TRAY_ICON_SIZE", False), XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char*)&icon_size, 1);
  XMapWindow(d, host);

  char name[64];
  snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screen);
  Atom selection = XInternAtom(d, name, False);
  XSetSelectionOwner(d, selection, host, CurrentTime);
  if (XGetSelectionOwner(d, selection) != host) {
    fprintf(stderr, "another tray owns %s\n", name);
    return 1;
  }
  /* Icons made before this tray wait for its announcement. */
  send_message(d, root, root, XInternAtom(d, "MANAGER", False), StructureNotifyMask, (long)selection, (long)host, 0);
  printf("%lu\n", (unsigned long)host);
  fflush(stdout);

  Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  Atom xembed = XInternAtom(d, "_XEMBED", False);
  int docked = 0;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != ClientMessage || e.xclient.message_type != opcode || e.xclient.data.l[1] != kRequestDock) continue;
    Window icon = (Window)e.xclient.data.l[2];
    /* Icons go back to the root window, not down with the tray, when it ends first. */
    XAddToSaveSet(d, icon);
    XResizeWindow(d, host, (unsigned)(size * (docked + 1)), (unsigned)size);
    XReparentWindow(d, icon, host, size * docked, 0);
    XResizeWindow(d, icon, (unsigned)size, (unsigned)size);
    send_message(d, icon, icon, xembed, NoEventMask, kEmbeddedNotify, 0, (long)host);
    XMapWindow(d, icon);
    XFlush(d);
    docked++;
  }
}
