// Where a start spends its time before the first frame: with KELVANTO_STARTUP_TRACE=1 each
// marked stage writes "[kelvanto-trace] <monotonic ms> <stage>" to standard error. Off by
// default; the clock is the one process.hrtime reads, so a launcher can line its own times up.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace kel {

inline bool startup_trace_on() {
  static const bool on = [] {
    const char* v = std::getenv("KELVANTO_STARTUP_TRACE");
    return v && std::string_view(v) == "1";
  }();
  return on;
}

inline void startup_mark(const char* stage) {
  if (!startup_trace_on()) return;
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "[kelvanto-trace] %.1f %s\n", double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6, stage);
}

}  // namespace kel
