/*
 * Checks and splits proposed file names, by code point for characters and by byte for extensions.
 */
#include "exports/file_names.hpp"

#include <string>

#include "kelvanto/core/utf8.hpp"

namespace kel::exports {

bool export_name_characters_ok(std::string_view name) {
  // Must come first: the loop needs decodable text.
  if (!is_valid_utf8(name)) return false;
  for (char32_t c : utf8_code_points(name)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'/' || c == U':' || c == U'\\') return false;
  }
  return true;
}

std::optional<std::string_view> export_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file's name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace kel::exports
