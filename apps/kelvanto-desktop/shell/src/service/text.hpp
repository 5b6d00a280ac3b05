#pragma once
// Text helpers of the service supervision: lossy UTF-8 (every invalid sequence becomes
// U+FFFD, as paths and captured output are shown), Unicode White_Space, and paths as text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kel::service {

std::string utf8_lossy(std::string_view bytes);
// The code points of valid UTF-8 (the caller made it valid).
std::vector<char32_t> code_points(std::string_view utf8);
std::string to_utf8(const std::vector<char32_t>& points, std::size_t from = 0);
bool is_white_space(char32_t c);
// Leading and trailing Unicode White_Space removed.
std::string trim_unicode(std::string_view utf8);
bool is_valid_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace kel::service
