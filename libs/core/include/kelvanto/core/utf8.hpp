#pragma once
// UTF-8 as Unicode defines it (no overlong forms, surrogates or values above U+10FFFF), and the
// lossy reading browsers use: each maximal invalid subpart becomes one U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

bool is_valid_utf8(std::string_view bytes);
// Offset of the first byte that does not start a well-formed sequence, or npos.
std::size_t invalid_utf8_at(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);
// The code points of the text, read lossily.
std::vector<char32_t> utf8_code_points(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace kel
