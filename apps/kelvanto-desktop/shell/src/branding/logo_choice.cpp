/*
 * Decides which picture stands for a brand and supplies substitutes when it has none. A brand's
 * data URL is decoded first, then possibly swapped for the square logo; the result, or its
 * absence, later goes to the tray and window choosers. The tray chooser always ends with a
 * picture, the window chooser may not.
 */
#include "branding/logo_choice.hpp"

#include <algorithm>
#include <cmath>

#include "admin_square_logo.hpp"
#include "admin_stock_logo.hpp"
#include "kelvanto/manifest/manifest.hpp"

namespace kel::branding {

std::string enterprise_admin_address() { return KELVANTO_ENTERPRISE_ADMIN_ADDRESS; }

LogoOutcome resolve_brand_logo(const StartupBrand& brand) {
  auto logo = decode_brand_logo(brand.brand.logo_data_url);
  if (!logo) return logo;
  // Slashes at the end are dropped so that the same address written with them still matches.
  if (without_trailing_slashes(brand.enterprise) != enterprise_admin_address()) return logo;
  auto stock = decode_brand_logo(png_data_url(kAdminStockLogoPng));
  if (!stock) return stock;
  // Comparing pixels rather than files lets the stock logo match even when it was compressed
  // differently.
  if (!*logo || *logo == *stock) return decode_brand_logo(png_data_url(kAdminSquareLogoPng));
  return logo;
}

StartupBrand default_startup_brand() {
  StartupBrand b;
  b.enterprise = builtin_enterprise_address();
  b.brand.schema_version = 1;
  b.brand.name = std::string(kel::manifest::kProductName);
  b.brand.logo_data_url = png_data_url(kel::manifest::builtin_logo_png());
  return b;
}

BrandIcon brand_icon(const fw::App& app, const std::optional<LogoImage>& logo) {
  if (logo) return {to_icon(*logo), false};
  if (app.config().default_icon) return {*app.config().default_icon, false};
  return {tray_fallback_icon(), true};
}

std::optional<fw::Icon> window_icon_or_default(const std::optional<fw::Icon>& icon, const fw::App& app) {
  if (icon) return icon;
  return app.config().default_icon;
}

// Drawn once, on the first call, and shared afterwards; the reference stays valid for the
// program's run.
const fw::Icon& tray_fallback_icon() {
  static const fw::Icon icon = [] {
    constexpr std::uint32_t kSize = 44;
    constexpr int kSamples = 4;  // per axis and pixel, for smooth edges
    constexpr std::uint8_t kBlue[3] = {0x1F, 0x6F, 0xC5};
    auto in_disc = [](double x, double y) { return (x - 22) * (x - 22) + (y - 22) * (y - 22) <= 20.5 * 20.5; };
    // A play sign pointing right, set a little right of the middle so that it looks centred.
    auto in_play = [](double x, double y) { return x >= 17 && std::abs(y - 22) <= (33 - x) * 10.0 / 16.0; };
    fw::Icon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
    for (std::uint32_t row = 0; row < kSize; ++row) {
      for (std::uint32_t col = 0; col < kSize; ++col) {
        int disc = 0, play = 0;
        for (int sy = 0; sy < kSamples; ++sy) {
          for (int sx = 0; sx < kSamples; ++sx) {
            const double x = col + (sx + 0.5) / kSamples, y = row + (sy + 0.5) / kSamples;
            if (!in_disc(x, y)) continue;
            ++disc;
            if (in_play(x, y)) ++play;
          }
        }
        // Pixels outside the disc stay fully clear, and the division below never meets zero.
        if (disc == 0) continue;
        std::uint8_t* px = &icon.rgba[(row * kSize + col) * 4];
        // Colour is averaged over the covered samples only, and coverage goes into alpha, so the
        // rim keeps its blue. With 16 samples in the disc and 8 in the sign, red is (31 * 8 + 255
        // * 8) / 16 = 143; with 8 in the disc, alpha is 127.
        for (int c = 0; c < 3; ++c) px[c] = std::uint8_t((kBlue[c] * (disc - play) + 255 * play) / disc);
        px[3] = std::uint8_t(255 * disc / (kSamples * kSamples));
      }
    }
    return icon;
  }();
  return icon;
}

}  // namespace kel::branding
