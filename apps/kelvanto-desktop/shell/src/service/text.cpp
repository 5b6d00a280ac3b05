/*
 * Encodes the code points from an index on as UTF-8; an index past the end gives an empty string.
 */
#include "service/text.hpp"

namespace kel::service {

std::string to_utf8(const std::vector<char32_t>& points, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < points.size(); ++i) append_utf8(out, points[i]);
  return out;
}

}  // namespace kel::service
