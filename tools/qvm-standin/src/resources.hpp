#pragma once
// Files built into the program (fixtures/standin.gresource.xml).
#include <glib.h>

namespace standin {

// "sample.mp4", "sample.txt"; a new reference the caller unrefs, or null.
GBytes* builtin_file(const char* name);

}  // namespace qvm
