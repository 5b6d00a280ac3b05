#pragma once
// The tray icon "kelvanto-tray": the brand's name as its tooltip and a four-entry menu
// (open, new task, settings, quit) in English or Chinese.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "branding/logo.hpp"
#include "kelvanto/framework/framework.hpp"

namespace kel::app {

inline constexpr std::string_view kTrayId = "kelvanto-tray";

// Chinese when the locale, ASCII letters made small, begins with "zh".
bool is_chinese_locale(std::string_view locale);

// "Open {name}", "New task", "Settings", "Quit {name}" (or their Chinese), with the ids
// open, new_conversation, settings and quit; the name goes in whole, braces and all.
std::vector<fw::MenuItem> build_tray_menu(std::string_view locale, std::string_view brand_name);

// What each entry does; an unknown id does nothing.
void handle_tray_menu_event(fw::App& app, std::string_view id);
// A left double click on the icon shows the main window (hosts without click events never
// send it; their menu's "open" entry does the same).
void handle_tray_icon_double_click(fw::App& app);

// The tray's picture: the brand's logo, else the program's default window icon, else the
// built-in tray picture; `fallback` tells that the built-in picture was used.
struct TrayPicture {
  fw::Icon icon;
  bool fallback = false;
};
TrayPicture tray_picture(fw::App& app, const std::optional<branding::LogoImage>& logo);

// Creates the tray icon with its menu and handlers.
Status create_tray_icon(fw::App& app, const std::string& brand_name, const TrayPicture& picture,
                        std::vector<fw::MenuItem> menu);

}  // namespace kel::app
