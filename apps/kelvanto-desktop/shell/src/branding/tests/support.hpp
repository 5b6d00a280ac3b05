/*
 * Builds test input in memory: a predictable RGBA gradient, PNG bytes encoded from it or from a
 * constant fill, and a filled-in StartupBrand. The same arguments give the same pixels, so tests
 * can compute what to expect.
 */
#pragma once
// Small images for the branding tests, made with the same libpng writer the icons use.
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "branding/logo.hpp"
#include "branding/png_codec.hpp"
#include "branding/startup_brand.hpp"

namespace kel::branding::testing {

// A gradient with every alpha value in use, so resampling and colour types show.
inline std::vector<std::uint8_t> rgba_pixels(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 0) {
  std::vector<std::uint8_t> p(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* q = &p[(std::size_t(y) * w + x) * 4];
      q[0] = std::uint8_t(x * 7);
      q[1] = std::uint8_t(y * 5);
      q[2] = std::uint8_t(x + y);
      // Zero selects the gradient, so a fully transparent image cannot be asked for. The gradient
      // runs from 255 down to 56 and repeats; x=10, y=5 gives 240.
      q[3] = alpha ? alpha : std::uint8_t(255 - (x + y) % 200);
    }
  return p;
}

inline std::vector<std::uint8_t> png_file(std::uint32_t w, std::uint32_t h, int color_type = PNG_COLOR_TYPE_RGB_ALPHA,
                                          int depth = 8, bool interlaced = false, std::uint8_t alpha = 0) {
  int channels = color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : color_type == PNG_COLOR_TYPE_RGB ? 3
                 : color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  std::vector<std::uint8_t> samples;
  if (color_type == PNG_COLOR_TYPE_RGB_ALPHA && depth == 8) {
    samples = rgba_pixels(w, h, alpha);
  } else {
    // Each row is rounded up to whole bytes before multiplying by the height: three 1-bit grey
    // pixels take (3+7)/8 = 1 byte per row. `alpha` has no effect here.
    samples.assign((std::size_t(w) * channels * depth + 7) / 8 * h, 0x5A);
  }
  return write_png({w, h, color_type, depth, interlaced}, samples).value();
}

inline std::string data_url(const std::vector<std::uint8_t>& png) { return png_data_url(png); }

inline StartupBrand brand_of(std::string enterprise, std::string name, std::string logo = "") {
  StartupBrand b;
  b.enterprise = std::move(enterprise);
  b.brand.name = std::move(name);
  b.brand.logo_data_url = std::move(logo);
  return b;
}

}  // namespace kel::branding::testing
