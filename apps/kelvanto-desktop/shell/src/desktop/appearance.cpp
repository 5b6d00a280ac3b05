/*
 * Turns the page's two colours into title bar attributes and starts a window move, both for
 * callers with the main label only. set_window_appearance parses the colours, finds the window and
 * only then touches the title bar, so a bad colour or a vanished window leaves it as it was.
 * start_window_drag reports failure as a plain false, with no error text.
 */
#include "desktop/appearance.hpp"

#include <array>

namespace kel::desktop {

namespace {

constexpr std::string_view kMainLabel = "main";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::uint32_t> parse_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return fail(std::string(kColorFormatError));
  std::uint32_t rgb = 0;
  for (char c : text.substr(1)) {
    int d = hex_digit(c);
    if (d < 0) return fail(std::string(kColorFormatError));
    rgb = rgb * 16 + static_cast<std::uint32_t>(d);
  }
  // The red and blue bytes swap places: "#1A2B3C" gives r 0x1A, g 0x2B and b 0x3C, and so the
  // result 0x003C2B1A.
  const std::uint32_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r | (g << 8) | (b << 16);
}

Status set_window_appearance(fw::App& app, const fw::Caller& caller, bool dark, std::string_view background,
                             std::string_view foreground, platform::TitleBar& title_bar) {
  if (caller.label != kMainLabel) return fail(std::string(kAppearanceNeedsMain));
  auto caption = parse_hex_color(background);
  if (!caption) return fail(caption.error());
  auto text = parse_hex_color(foreground);
  if (!text) return fail(text.error());
  auto window = app.window(caller.window_label);
  if (!window) return fail("the window " + caller.window_label + " is gone");
  const std::array<std::pair<std::uint32_t, std::uint32_t>, 4> attributes = {{
      {platform::kAttrUseImmersiveDarkMode, dark ? 1u : 0u},
      {platform::kAttrCaptionColor, *caption},
      {platform::kAttrTextColor, *text},
      {platform::kAttrBorderColor, *caption},
  }};
  for (const auto& [attribute, value] : attributes) {
    // Attributes set before a refusal stay set: if the text colour is refused, dark mode and the
    // caption colour have already changed.
    if (auto set = title_bar.set_attribute(window->label(), attribute, value); !set)
      return fail(std::string(kTitleBarError) + set.error());
  }
  return {};
}

bool start_window_drag(fw::App& app, const fw::Caller& caller) {
  if (caller.label != kMainLabel) return false;
  auto window = app.window(caller.window_label);
  return window && window->start_drag().has_value();
}

}  // namespace kel::desktop
