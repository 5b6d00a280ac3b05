// The response-head reader: fed libcurl's header lines, a status is only ever taken from the
// first line of a head, and the fields kept are exactly the field lines after it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kelvanto/core/http_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kel::http::HeadReader reader;
  kel::http::Response into;
  bool at_start = true;
  std::size_t fields = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line = std::string_view(text).substr(start, end - start);
    const auto kind = reader.feed(line, into);
    if (at_start != (kind == kel::http::HeadLine::Status)) std::abort();
    if (kind == kel::http::HeadLine::Status) fields = 0;
    if (kind == kel::http::HeadLine::Field) ++fields;
    if (into.headers.size() != fields) std::abort();
    at_start = kind == kel::http::HeadLine::End;
    start = end;
  }
  return 0;
}
