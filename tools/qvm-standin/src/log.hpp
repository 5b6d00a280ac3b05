#pragma once
// One line per event on the standard streams, which the desktop sends to the service log.
// Never pass headers, bodies or the token here.
#include <cstdio>
#include <string_view>

namespace standin {

inline void log_line(std::string_view text) {
  std::fprintf(stdout, "qvm: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stdout);
}

inline void log_error(std::string_view text) {
  std::fprintf(stderr, "qvm: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

}  // namespace qvm
