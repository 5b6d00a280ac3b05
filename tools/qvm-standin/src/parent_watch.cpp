/*
 * Quits the GLib main loop once standard input ends, watching the descriptor as a source of that
 * same loop.
 */
#include "parent_watch.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>

#include "log.hpp"

namespace standin {
namespace {

gboolean on_stdin(gint fd, GIOCondition condition, gpointer data) {
  if (condition & G_IO_IN) {
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    // A read of 0 bytes is end of file; data and passing errors keep the source.
    if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN))) return G_SOURCE_CONTINUE;
  }
  log_line("standard input closed: the desktop is gone, shutting down");
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

void watch_parent_stdin(GMainLoop* loop) {
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, loop);
}

}  // namespace qvm
