// Libraries opened when first used rather than by the dynamic loader at start: each one the
// loader maps, with what it depends on, delays the first frame. Opened for good (never
// closed), with every symbol resolved at once and none of them shared with later libraries.
#pragma once

#include <dlfcn.h>

namespace kel {

// The library by its run-time name (its soname), or nullptr.
inline void* open_library(const char* soname) { return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Points `fn` at the library's function `name`; false when the library has none.
template <typename F>
bool bind_symbol(void* library, F& fn, const char* name) {
  fn = reinterpret_cast<F>(::dlsym(library, name));
  return fn != nullptr;
}

}  // namespace kel
