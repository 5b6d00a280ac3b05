#include "app/tray.hpp"

#include "app/main_window.hpp"
#include "exports/exports.hpp"

#include <cmath>
#include <cstdint>

namespace kel::app {

namespace {

constexpr std::string_view kNewSessionScript = "window.dispatchEvent(new CustomEvent('kelvanto:new-session'))";
constexpr std::string_view kOpenSettingsScript = "window.dispatchEvent(new CustomEvent('kelvanto:open-settings'))";

void show_and_dispatch(fw::App& app, std::string_view script) {
  show_main_window(app);
  if (auto view = app.webview(kMainLabel)) view->eval(std::string(script));
}

}  // namespace

bool is_chinese_locale(std::string_view locale) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return locale.size() >= 2 && lower(locale[0]) == 'z' && lower(locale[1]) == 'h';
}

std::vector<fw::MenuItem> build_tray_menu(std::string_view locale, std::string_view brand_name) {
  bool chinese = is_chinese_locale(locale);
  std::string name(brand_name);
  return {
      {"open", (chinese ? "打开 " : "Open ") + name, true},
      {"new_conversation", chinese ? "新建任务" : "New task", true},
      {"settings", chinese ? "设置" : "Settings", true},
      {"quit", (chinese ? "退出 " : "Quit ") + name, true},
  };
}

void handle_tray_menu_event(fw::App& app, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "new_conversation") {
    show_and_dispatch(app, kNewSessionScript);
  } else if (id == "settings") {
    show_and_dispatch(app, kOpenSettingsScript);
  } else if (id == "quit") {
    exports::close_contract_portal_window(app);
    app.exit(0);
  }
}

void handle_tray_icon_double_click(fw::App& app) { show_main_window(app); }

fw::Icon builtin_tray_icon() {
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
      if (disc == 0) continue;
      std::uint8_t* px = &icon.rgba[(row * kSize + col) * 4];
      for (int c = 0; c < 3; ++c) px[c] = std::uint8_t((kBlue[c] * (disc - play) + 255 * play) / disc);
      px[3] = std::uint8_t(255 * disc / (kSamples * kSamples));
    }
  }
  return icon;
}

TrayPicture tray_picture(fw::App& app, const std::optional<fw::Icon>& logo) {
  if (logo) return {*logo, false};
  if (app.config().default_icon) return {*app.config().default_icon, false};
  return {builtin_tray_icon(), true};
}

Status create_tray_icon(fw::App& app, const std::string& brand_name, const TrayPicture& picture,
                        std::vector<fw::MenuItem> menu) {
  fw::TraySpec spec;
  spec.id = std::string(kTrayId);
  spec.icon = picture.icon;
  spec.icon_as_template = picture.fallback;
  spec.tooltip = brand_name;
  spec.menu = std::move(menu);
  spec.on_menu = [&app](const std::string& id) { handle_tray_menu_event(app, id); };
  spec.on_double_click = [&app] { handle_tray_icon_double_click(app); };
  auto tray = app.create_tray(std::move(spec));
  if (!tray) return tl::unexpected(tray.error());
  return {};
}

}  // namespace kel::app
