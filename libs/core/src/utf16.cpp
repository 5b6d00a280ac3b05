/*
 * Converts between UTF-8 and UTF-16. Both UTF-16 readers share decode, which either replaces a
 * lone surrogate or stops at it; the other direction relies on utf8_code_points, so malformed
 * bytes become U+FFFD.
 */
#include "kelvanto/core/utf16.hpp"

#include <optional>

#include "kelvanto/core/utf8.hpp"

namespace kel {

namespace {

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes the text; a lone surrogate is replaced when `lossy`, else the decoding stops.
std::optional<std::string> decode(std::u16string_view in, bool lossy) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char16_t u = in[i];
    if (is_high(u) && i + 1 < in.size() && is_low(in[i + 1])) {
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // U+1F600.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      if (!lossy) return std::nullopt;
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for the whole result, since no sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  for (char32_t c : utf8_code_points(utf8)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Dereferencing is valid because decode returns nullopt only when lossy is false.
std::string utf16_to_utf8_lossy(std::u16string_view utf16) { return *decode(utf16, true); }

Result<std::string> utf16_to_utf8_strict(std::u16string_view utf16) {
  auto text = decode(utf16, false);
  if (!text) return fail("invalid utf-16: lone surrogate found");
  return std::move(*text);
}

std::string wide_buffer_text(const char16_t* buffer, std::size_t units) {
  std::u16string_view all(buffer, units);
  // Stops at the first NUL; without one, find gives npos and substr takes all the units.
  return utf16_to_utf8_lossy(all.substr(0, all.find(u'\0')));
}

}  // namespace kel
