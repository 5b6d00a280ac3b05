// A page call's argument text: it reads or is refused, and what reads can be walked and
// written out again without unbounded recursion.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvanto/framework/framework.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = kel::fw::parse_args(text);
  if (!value) return 0;
  std::string out = kel::json::compact(*value);
  auto again = kel::fw::parse_args(out);
  if (!again) std::abort();
  return 0;
}
