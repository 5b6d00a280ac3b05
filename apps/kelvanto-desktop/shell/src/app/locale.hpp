#pragma once
// The language of the tray menu: worked out at start-up (and when a brand is applied) from an
// override, the remembered tray choice, the page's preferences, the user's locale and LANG;
// remembered in "tray-locale" when the page tells its own.
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvanto/core/result.hpp"
#include "kelvanto/platform/locale.hpp"

namespace kel::app {

inline constexpr std::string_view kTrayLocaleFile = "tray-locale";
inline constexpr std::string_view kPrefsFile = "prefs.json";

// "zh-CN" or "en-US", exactly.
bool is_page_locale(std::string_view locale);

// First match wins: KELVANTO_LANG (not blank), tray-locale, prefs.json's "locale", the
// user's default locale, LANG (even empty) unless LC_ALL or LC_MESSAGES is in force, "en-US".
// Never fails; reports nothing.
std::string detect_app_locale(platform::UserLocale& user_locale);
std::string detect_app_locale();

// Writes the five bytes "zh-CN" (locale starting with "zh" in any case) or "en-US" in place,
// creating the state directory first.
Status save_tray_locale(const std::filesystem::path& state_dir, std::string_view locale);

}  // namespace kel::app
