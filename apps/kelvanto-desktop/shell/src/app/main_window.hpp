#pragma once
#include <optional>
#include <string>
#include <vector>

#include "branding/startup_brand.hpp"
#include "kelvanto/framework/framework.hpp"

namespace kel::app {

inline constexpr std::string_view kMainLabel = "main";

// The page globals followed by the start-up brand line.
std::string main_window_init_script(const std::string& page_globals, const branding::StartupBrand& brand);

// Builds the main window ("index.html", 1360 x 900, at least 980 x 640) and attaches its close
// handler, which hides it instead of closing.
Status create_main_window(fw::App& app, const std::string& page_globals, const branding::StartupBrand& brand,
                          const std::optional<fw::Icon>& logo);

// Whether the main webview may go to `url`: only pages of the app origin.
bool main_view_may_open(std::string_view url);

// Unminimizes, shows and focuses the main window; each failure is one line on standard error.
void show_main_window(fw::App& app);

void on_second_instance(fw::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace kel::app
