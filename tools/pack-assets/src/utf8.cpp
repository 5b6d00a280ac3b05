#include "kelvanto/assets/utf8.hpp"

#include <cstddef>

namespace kel::assets {
namespace {

struct Step {
  std::size_t length;  // bytes of the valid sequence, or of the invalid subpart to replace
  bool valid;
};

// Well-formed sequences per Unicode table 3-7; the narrowed second-byte ranges rule out
// overlong forms, surrogates and values above U+10FFFF.
Step step_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    need = 1;
  } else if (c == 0xe0) {
    need = 2, lo = 0xa0;
  } else if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) {
    need = 2;
  } else if (c == 0xed) {
    need = 2, hi = 0x9f;
  } else if (c == 0xf0) {
    need = 3, lo = 0x90;
  } else if (c >= 0xf1 && c <= 0xf3) {
    need = 3;
  } else if (c == 0xf4) {
    need = 3, hi = 0x8f;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {k, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return {k, false};
    lo = 0x80, hi = 0xbf;
  }
  return {need + 1, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step st = step_at(bytes, i);
    if (!st.valid) return false;
    i += st.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step st = step_at(bytes, i);
    if (st.valid)
      out.append(bytes.substr(i, st.length));
    else
      out += "\xEF\xBF\xBD";
    i += st.length;
  }
  return out;
}

}  // namespace kel::assets
