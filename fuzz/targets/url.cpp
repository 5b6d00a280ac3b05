// The URL parser: any text parses or fails, and an href parses again to itself (the
// serializer's output is a fixed point, as the URL standard requires).
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "kelvanto/core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = kel::url::parse(text);
  auto explained = kel::url::parse_explained(text);
  if (url.has_value() != explained.has_value()) std::abort();
  if (!url) return 0;
  std::string href = url->href();
  auto again = kel::url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "href %s does not parse to itself\n", href.c_str());
    std::abort();
  }
  (void)url->pathname();
  return 0;
}
