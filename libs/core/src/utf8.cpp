/*
 * Checks, decodes, repairs and writes UTF-8. The readers advance by the length that step_at
 * reports, valid or not, so they agree on where a malformed sequence ends and one fault yields one
 * U+FFFD.
 */
#include "kelvanto/core/utf8.hpp"

namespace kel {

namespace {

struct Step {
  std::size_t length;  // bytes of the valid sequence, or of the maximal invalid subpart
  bool valid;
  char32_t code_point;
  bool truncated = false;  // invalid because the text ended inside the sequence
};

// Well-formed sequences per Unicode table 3-7; the narrowed second-byte ranges rule out
// overlong forms, surrogates and values above U+10FFFF.
Step step_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, true, c};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    need = 1, cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    need = 2, cp = c & 0x0f;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    need = 3, cp = c & 0x07;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return {1, false, 0};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // k counts the bytes that are present, so a lead byte at the very end reports length 1.
    if (i + k >= s.size()) return {k, false, 0, true};
    const auto b = static_cast<unsigned char>(s[i + k]);
    // The offending byte is left out of the length and starts the next step: E2 82 41 gives one
    // fault of two bytes, then 'A'.
    if (b < lo || b > hi) return {k, false, 0};
    // Only the second byte has a narrowed range; later ones take the full 80 to BF.
    lo = 0x80, hi = 0xbf;
    cp = (cp << 6) | (b & 0x3f);
  }
  return {need + 1, true, cp};
}

}  // namespace

std::size_t invalid_utf8_at(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step st = step_at(bytes, i);
    if (!st.valid) return i;
    i += st.length;
  }
  return std::string_view::npos;
}

std::optional<Utf8Fault> utf8_fault(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step st = step_at(bytes, i);
    // Length 0 marks text that merely ended too early, where further bytes could complete the
    // sequence; otherwise it is the number of bad bytes.
    if (!st.valid) return Utf8Fault{i, st.truncated ? 0 : st.length};
    i += st.length;
  }
  return std::nullopt;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Works on code points, so multi-byte spaces are trimmed too. Malformed bytes come back as U+FFFD
// even when nothing is trimmed.
std::string trim_unicode(std::string_view utf8) {
  auto points = utf8_code_points(utf8);
  std::size_t begin = 0, end = points.size();
  while (begin < end && is_white_space(points[begin])) ++begin;
  while (end > begin && is_white_space(points[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) append_utf8(out, points[i]);
  return out;
}

bool is_valid_utf8(std::string_view bytes) { return invalid_utf8_at(bytes) == std::string_view::npos; }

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

std::vector<char32_t> utf8_code_points(std::string_view bytes) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < bytes.size();) {
    const Step st = step_at(bytes, i);
    out.push_back(st.valid ? st.code_point : 0xFFFD);
    i += st.length;
  }
  return out;
}

// Picks the shortest form by size and does not check c, so callers must pass no surrogate and
// nothing above U+10FFFF. U+20AC takes the three-byte branch: E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace kel
