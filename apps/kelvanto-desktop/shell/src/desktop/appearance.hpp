#pragma once
// The main window's title bar matching the page's theme, and the system move-drag.
#include <cstdint>
#include <string_view>

#include "kelvanto/core/result.hpp"
#include "kelvanto/framework/framework.hpp"
#include "kelvanto/platform/title_bar.hpp"

namespace kel::desktop {

inline constexpr std::string_view kColorFormatError = "Window colors must use #RRGGBB.";
inline constexpr std::string_view kAppearanceNeedsMain = "Window appearance requires the main window.";
inline constexpr std::string_view kTitleBarError = "Could not set Windows title bar color: ";

// "#RRGGBB" (either case) as the colour value 0x00BBGGRR.
Result<std::uint32_t> parse_hex_color(std::string_view text);

// Both colours are checked before anything changes; then dark mode, caption, text and border
// are set in that order, stopping at the first refusal.
Status set_window_appearance(fw::App& app, const fw::Caller& caller, bool dark, std::string_view background,
                             std::string_view foreground, platform::TitleBar& title_bar);

bool start_window_drag(fw::App& app, const fw::Caller& caller);

}  // namespace kel::desktop
