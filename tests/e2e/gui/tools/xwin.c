/* Finds a top-level X window by its title and reports its state or asks it to close the way a
 * window manager does (WM_DELETE_WINDOW), so tests can close a window without one. The tray's
 * fallback icon window carries the same title: the largest window of that title is taken.
 * usage: xwin state|close TITLE */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int has_title(Display* d, Window w, const char* title) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  int found = 0;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    found = strcmp((const char*)data, title) == 0;
    XFree(data);
  }
  return found;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: xwin state|close TITLE\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d), parent, *children = NULL, target = 0;
  unsigned int n = 0;
  XQueryTree(d, root, &root, &parent, &children, &n);
  long best = -1;
  for (unsigned int i = 0; i < n; i++) {
    XWindowAttributes a;
    if (!has_title(d, children[i], argv[2]) || !XGetWindowAttributes(d, children[i], &a)) continue;
    if ((long)a.width * a.height > best) {
      best = (long)a.width * a.height;
      target = children[i];
    }
  }
  if (children) XFree(children);
  if (strcmp(argv[1], "state") == 0) {
    XWindowAttributes a;
    if (!target || !XGetWindowAttributes(d, target, &a)) puts("missing");
    else puts(a.map_state == IsViewable ? "viewable" : "unmapped");
  } else if (strcmp(argv[1], "close") == 0) {
    if (!target) {
      fprintf(stderr, "no window titled %s\n", argv[2]);
      return 1;
    }
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
  } else {
    return 2;
  }
  XCloseDisplay(d);
  return 0;
}
