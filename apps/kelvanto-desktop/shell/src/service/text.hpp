#pragma once
// Text helpers of the service supervision: Unicode White_Space and paths as text (lossy UTF-8,
// as paths and captured output are shown).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/utf8.hpp"

namespace kel::service {

std::string to_utf8(const std::vector<char32_t>& points, std::size_t from = 0);
bool is_white_space(char32_t c);
// Leading and trailing Unicode White_Space removed.
std::string trim_unicode(std::string_view utf8);
inline std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace kel::service
