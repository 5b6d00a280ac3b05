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

// The library's function table `T`, opened and filled by `bind(library, table)` on the first
// call only; nullptr when the library or one of its functions is missing. Call it from one
// accessor per table: each call site keeps its own table.
template <typename T, typename Bind>
const T* library_functions(const char* soname, Bind bind) {
  static const T* const table = [&]() -> const T* {
    static T functions{};
    void* library = open_library(soname);
    return library && bind(library, functions) ? &functions : nullptr;
  }();
  return table;
}

}  // namespace kel
