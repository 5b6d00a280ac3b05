/* Finds a top-level X window by its title and reports its state or asks it to close the way a
 * window manager does (WM_DELETE_WINDOW), so tests can close a window without one. The tray's
 * fallback icon window carries the same title: the largest window of that title is taken.
 * `dialog` prints the id of a shown window that is transient for it (a dialog the program
 * opened over it), or "missing"; `close-dialog` closes that one. `icon` prints the sizes of the
 * window's icons (_NET_WM_ICON) as "WxH" lines; `count` prints how many windows carry the title.
 * `menus` prints the sizes of the popup menus on the screen as "WxH" lines, or "none".
 * usage: xwin state|close|dialog|close-dialog|icon|count TITLE, or xwin menus */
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

/* _NET_WM_ICON holds width, height and the pixels of each icon in turn. */
static void print_icon_sizes(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = NULL;
  if (!w || XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1L << 24, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) != Success || !data) {
    puts("none");
    return;
  }
  const unsigned long* values = (const unsigned long*)data;
  for (unsigned long at = 0; at + 2 <= count;) {
    unsigned long width = values[at], height = values[at + 1];
    printf("%lux%lu\n", width, height);
    at += 2 + width * height;
  }
  XFree(data);
}

static void ask_to_close(Display* d, Window w) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

/* Shown top-level windows whose type is a popup menu (a right-click menu). */
static void print_menus(Display* d) {
  Window root = DefaultRootWindow(d), parent, *children = NULL;
  unsigned int n = 0;
  Atom window_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom popup_menu = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  int shown = 0;
  XQueryTree(d, root, &root, &parent, &children, &n);
  for (unsigned int i = 0; i < n; i++) {
    XWindowAttributes a;
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = NULL;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (XGetWindowProperty(d, children[i], window_type, 0, 16, False, XA_ATOM, &type, &format, &count, &after, &data) !=
            Success || !data)
      continue;
    for (unsigned long k = 0; k < count; k++) {
      if (((Atom*)data)[k] == popup_menu) {
        printf("%dx%d\n", a.width, a.height);
        shown++;
        break;
      }
    }
    XFree(data);
  }
  if (children) XFree(children);
  if (!shown) puts("none");
}

int main(int argc, char** argv) {
  int menus = argc == 2 && strcmp(argv[1], "menus") == 0;
  if (argc != 3 && !menus) {
    fprintf(stderr, "usage: xwin state|window|count|icon|close|dialog|close-dialog TITLE, or xwin menus\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  if (menus) {
    print_menus(d);
    XCloseDisplay(d);
    return 0;
  }
  Window root = DefaultRootWindow(d), parent, *children = NULL, target = 0;
  unsigned int n = 0;
  XQueryTree(d, root, &root, &parent, &children, &n);
  long best = -1;
  int titled = 0;
  for (unsigned int i = 0; i < n; i++) {
    XWindowAttributes a;
    if (!has_title(d, children[i], argv[2]) || !XGetWindowAttributes(d, children[i], &a)) continue;
    titled++;
    if ((long)a.width * a.height > best) {
      best = (long)a.width * a.height;
      target = children[i];
    }
  }
  Window dialog = 0;
  for (unsigned int i = 0; target && i < n && !dialog; i++) {
    Window owner = 0;
    XWindowAttributes a;
    if (XGetTransientForHint(d, children[i], &owner) && owner == target &&
        XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
      dialog = children[i];
  }
  if (children) XFree(children);
  if (strcmp(argv[1], "dialog") == 0) {
    if (dialog) printf("%lu\n", (unsigned long)dialog);
    else puts("missing");
  } else if (strcmp(argv[1], "window") == 0) {
    if (target) printf("%lu\n", (unsigned long)target);
    else puts("missing");
  } else if (strcmp(argv[1], "state") == 0) {
    XWindowAttributes a;
    if (!target || !XGetWindowAttributes(d, target, &a)) puts("missing");
    else puts(a.map_state == IsViewable ? "viewable" : "unmapped");
  } else if (strcmp(argv[1], "count") == 0) {
    printf("%d\n", titled);
  } else if (strcmp(argv[1], "icon") == 0) {
    print_icon_sizes(d, target);
  } else if (strcmp(argv[1], "close") == 0 || strcmp(argv[1], "close-dialog") == 0) {
    int of_dialog = strcmp(argv[1], "close-dialog") == 0;
    Window w = of_dialog ? dialog : target;
    if (!w) {
      fprintf(stderr, "no %s titled %s\n", of_dialog ? "dialog over a window" : "window", argv[2]);
      return 1;
    }
    ask_to_close(d, w);
  } else {
    return 2;
  }
  XCloseDisplay(d);
  return 0;
}
