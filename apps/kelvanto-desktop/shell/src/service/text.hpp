#pragma once
// Text helpers of the service supervision: paths as text (lossy UTF-8, as paths and captured
// output are shown). Unicode White_Space and trimming come from core's UTF-8 helpers.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/utf16.hpp"
#include "kelvanto/core/utf8.hpp"

namespace kel::service {

std::string to_utf8(const std::vector<char32_t>& points, std::size_t from = 0);
using kel::is_white_space;
using kel::trim_unicode;
#ifdef _WIN32
inline std::string path_text(const std::filesystem::path& p) {
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(p.native().data()), p.native().size()));
}
#else
inline std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }
#endif

}  // namespace kel::service
