// A company's brand: its record as read from desktop-brand.json or the page, and its logo (a
// PNG data URL, decoded with libpng under the decoder's cap). A logo that decodes has exactly
// the pixels its size says.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "branding/logo.hpp"
#include "branding/startup_brand.hpp"
#include "kelvanto/core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto node = kel::json::parse(text)) {
    (void)kel::branding::read_startup_brand(*node);
    (void)kel::branding::read_brand_policy(*node);
  }
  // The same bytes as a PNG file, and as the text after the data URL's prefix.
  std::string url(kel::branding::kLogoPrefix);
  url += kel::branding::encode_base64({data, size});
  for (std::string_view candidate : {std::string_view(url), text}) {
    auto logo = kel::branding::decode_brand_logo(candidate);
    if (logo && *logo) {
      const auto& image = **logo;
      if (image.pixels.size() != std::size_t{image.width} * image.height * 4) std::abort();
    }
  }
  return 0;
}
