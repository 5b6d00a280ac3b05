// Percent decoding of app-scheme request paths: the result is always valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvanto/assets/serve.hpp"
#include "kelvanto/core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string decoded = kel::assets::percent_decode_lossy(text);
  if (!kel::is_valid_utf8(decoded)) std::abort();
  (void)kel::assets::content_type_for(text);
  return 0;
}
