#pragma once
// Applying a brand from the page: unless it is the brand already shown, the brand file first;
// then the shortcuts (on a worker thread the call waits for); then the main window, the tray and
// DesktopBrand.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "branding/startup_brand.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/framework/framework.hpp"

namespace kel::branding {

// What applying a brand takes from the desktop shell, registered by the setup hook: the tray's
// id, the locale as it is now, and the tray menu for a locale and a display name.
struct BrandShell {
  std::string tray_id;
  std::function<std::string()> detect_locale;
  std::function<std::vector<fw::MenuItem>(const std::string& locale, const std::string& name)> tray_menu;
};

struct ShortcutJob {
  std::filesystem::path state_dir;
  std::string product_name;
  std::string display_name;
  std::optional<fw::Icon> icon;
};

Status run_shortcut_worker(const ShortcutJob& job);

Status apply_desktop_brand(fw::App& app, const fw::Caller& caller, const std::string& enterprise,
                           const std::optional<BrandPolicy>& policy);

}  // namespace kel::branding
