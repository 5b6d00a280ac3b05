#include "service/text.hpp"

namespace kel::service {

std::string to_utf8(const std::vector<char32_t>& points, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < points.size(); ++i) append_utf8(out, points[i]);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_unicode(std::string_view utf8) {
  auto points = utf8_code_points(utf8);
  std::size_t begin = 0, end = points.size();
  while (begin < end && is_white_space(points[begin])) ++begin;
  while (end > begin && is_white_space(points[end - 1])) --end;
  points.resize(end);
  return to_utf8(points, begin);
}

}  // namespace kel::service
