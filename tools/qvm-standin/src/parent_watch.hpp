#pragma once
// Under QVM_DESKTOP_PARENT_STDIN the desktop holds our standard input open for as long as it
// keeps us; its end (EOF or hang-up) means the desktop is gone, and the service quits.
#include <glib.h>

namespace standin {

// Quits `loop` when standard input reaches its end. Whatever is written to it is discarded.
void watch_parent_stdin(GMainLoop* loop);

}  // namespace qvm
