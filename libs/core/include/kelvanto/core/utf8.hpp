#pragma once
// UTF-8 as Unicode defines it (no overlong forms, surrogates or values above U+10FFFF), and the
// lossy reading browsers use: each maximal invalid subpart becomes one U+FFFD.
#include <cstddef>
#include <optional>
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

// Where a text stops being UTF-8: the offset at which the valid text ends and, unless the text
// ends inside an unfinished sequence, the length of the invalid sequence found there.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::size_t invalid_length = 0;  // 0: the text ends inside an unfinished sequence
};
std::optional<Utf8Fault> utf8_fault(std::string_view bytes);

// Unicode White_Space, and a text with it removed at both ends (read lossily).
bool is_white_space(char32_t c);
std::string trim_unicode(std::string_view utf8);

}  // namespace kel
