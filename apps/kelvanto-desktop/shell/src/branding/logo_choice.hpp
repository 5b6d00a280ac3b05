#pragma once
// Which logo a brand shows, the built-in brand, and the pictures of the tray and the main window.
#include <optional>
#include <string>

#include "branding/logo.hpp"
#include "branding/startup_brand.hpp"
#include "kelvanto/framework/framework.hpp"

namespace kel::branding {

// The enterprise-administration address: its brand shows the square logo in place of the stock one.
std::string enterprise_admin_address();

// The brand's own logo, except that the enterprise-administration brand without a logo or with
// the stock logo (compared by decoded pixels) shows the square logo.
LogoOutcome resolve_brand_logo(const StartupBrand& brand);

// The product name and the built-in logo, bound to the enterprise service address.
StartupBrand default_startup_brand();

struct BrandIcon {
  fw::Icon icon;
  bool fallback = false;  // the built-in tray picture had to be used
};

// The tray's picture: the logo, else the default window icon, else the 44 x 44 fallback.
BrandIcon brand_icon(const fw::App& app, const std::optional<LogoImage>& logo);

// The main window's picture: the given one, else the default window icon, else none.
std::optional<fw::Icon> window_icon_or_default(const std::optional<fw::Icon>& icon, const fw::App& app);

// The built-in 44 x 44 tray picture, a blue disc with a white play sign on a clear ground, used
// when there is neither a logo nor a default window icon.
const fw::Icon& tray_fallback_icon();

}  // namespace kel::branding
