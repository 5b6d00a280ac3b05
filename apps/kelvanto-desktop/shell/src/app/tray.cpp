/*
 * Gives the tray icon its picture, menu and handlers, and turns the user's choice into calls on
 * the app. build_tray_menu makes the entries, and create_tray_icon hands them to the framework
 * with callbacks that pass the chosen id to handle_tray_menu_event. The two agree through the id
 * strings alone, so an id changed in one must change in the other.
 */
#include "app/tray.hpp"

#include "app/main_window.hpp"
#include "branding/logo_choice.hpp"
#include "exports/exports.hpp"

namespace kel::app {

namespace {

constexpr std::string_view kNewSessionScript = "window.dispatchEvent(new CustomEvent('kelvanto:new-session'))";
constexpr std::string_view kOpenSettingsScript = "window.dispatchEvent(new CustomEvent('kelvanto:open-settings'))";

// Brings the window up before running the script; without a webview under kMainLabel the script is
// dropped.
void show_and_dispatch(fw::App& app, std::string_view script) {
  show_main_window(app);
  if (auto view = app.webview(kMainLabel)) view->eval(std::string(script));
}

}  // namespace

bool is_chinese_locale(std::string_view locale) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // The length test guards both index reads, so an empty or one-letter locale is not Chinese,
  // while "ZH-tw" is.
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

TrayPicture tray_picture(fw::App& app, const std::optional<branding::LogoImage>& logo) {
  auto picture = branding::brand_icon(app, logo);
  return {std::move(picture.icon), picture.fallback};
}

Status create_tray_icon(fw::App& app, const std::string& brand_name, const TrayPicture& picture,
                        std::vector<fw::MenuItem> menu) {
  fw::TraySpec spec;
  spec.id = std::string(kTrayId);
  spec.icon = picture.icon;
  // macOS draws a template image from its alpha alone, so a brand logo must not be marked as one
  // or it would lose its colours.
  spec.icon_as_template = picture.fallback;
  spec.tooltip = brand_name;
  spec.menu = std::move(menu);
  // Both callbacks hold the app by reference, so it must outlive the tray.
  spec.on_menu = [&app](const std::string& id) { handle_tray_menu_event(app, id); };
  spec.on_double_click = [&app] { handle_tray_icon_double_click(app); };
  auto tray = app.create_tray(std::move(spec));
  if (!tray) return tl::unexpected(tray.error());
  return {};
}

}  // namespace kel::app
