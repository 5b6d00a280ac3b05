/*
 * Decodes standard-alphabet base64 strictly, so that each byte string has exactly one accepted
 * spelling. The text decoder runs the byte decoder first and then requires the result to be UTF-8,
 * passing the first failure on.
 */
#include "kelvanto/updater/base64.hpp"

#include "kelvanto/core/utf8.hpp"

namespace kel::updater {

namespace {

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Empty text passes the length test, skips the loop and gives an empty result, not an error. White
// space has no value, so a caller must strip line ends first.
Result<Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64: length is not a multiple of four");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t q = 0; q < text.size(); q += 4) {
    const bool last = q + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[q + k];
      if (c == '=') {
        // Padding only in the last two places of the last group, and nothing after it.
        if (!last || k < 2 || (k == 2 && text[q + 3] != '='))
          return fail("invalid base64: misplaced padding at offset " + std::to_string(q + k));
        v[k] = 0;
        ++padding;
        continue;
      }
      v[k] = value_of(c);
      if (v[k] < 0) return fail("invalid base64: unexpected character at offset " + std::to_string(q + k));
    }
    // The four values of six bits make one 24-bit number. "QUI=" has 16, 20, 8 and padding, giving
    // 0x414200: the bytes 0x41 and 0x42. "QUJ=" would give 0x414240, and its leftover 0x40 is
    // refused below.
    const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                            std::uint32_t(v[3]);
    if ((padding == 2 && (n & 0xFFFF) != 0) || (padding == 1 && (n & 0xFF) != 0))
      return fail("invalid base64: non-zero trailing bits");
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

Result<std::string> decode_base64_text(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return fail(bytes.error());
  std::string decoded(bytes->begin(), bytes->end());
  // This offset counts decoded bytes, unlike the offsets in decode_base64's messages, which count
  // base64 characters.
  if (auto at = invalid_utf8_at(decoded); at != std::string::npos)
    return fail("decoded text is not valid UTF-8 (invalid byte at offset " + std::to_string(at) + ")");
  return decoded;
}

}  // namespace kel::updater
