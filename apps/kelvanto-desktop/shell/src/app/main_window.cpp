/*
 * Creates the main window, keeps its page on the app origin and brings it back to the front. A
 * close request only hides the window, so show_main_window can find it again by its label, as a
 * second start of the program does. The handlers hold the app by reference, so it must outlive the
 * window.
 */
#include "app/main_window.hpp"

#include <iostream>

#include "exports/exports.hpp"

namespace kel::app {

std::string main_window_init_script(const std::string& page_globals, const branding::StartupBrand& brand) {
  // The globals must end in ";", since the brand assignment is appended directly.
  return page_globals + "window.__KELVANTO_STARTUP_BRAND__=" + json::compact(branding::to_json(brand)) + ";";
}

Status create_main_window(fw::App& app, const std::string& page_globals, const branding::StartupBrand& brand,
                          const std::optional<fw::Icon>& logo) {
  fw::WindowSpec spec;
  spec.label = std::string(kMainLabel);
  spec.url = "index.html";
  spec.title = brand.brand.name;
  spec.width = 1360;
  spec.height = 900;
  spec.min_width = 980;
  spec.min_height = 640;
  spec.icon = logo;
  spec.init_scripts = {main_window_init_script(page_globals, brand)};
  spec.file_drop = false;
  auto window = app.create_window(std::move(spec));
  if (!window) return tl::unexpected(window.error());
  (*window)->on_close_requested([&app] {
    // The portal never outlives a close of the main window; both steps fail silently.
    exports::close_contract_portal_window(app);
    if (auto main = app.window(kMainLabel)) (void)main->hide();
    // True keeps the window alive after it was hidden.
    return true;
  });
  // The page with the token stays on the app origin; links leave through open_external_url.
  (*window)->webview()->on_navigation([](const std::string& url) {
    return main_view_may_open(url) ? fw::NavigationDecision::Allow : fw::NavigationDecision::Deny;
  });
  return {};
}

bool main_view_may_open(std::string_view url) {
  // The prefix alone is not enough: a longer host or a port after the origin is refused, because
  // only the end, "/", "?" or "#" may follow.
  std::string origin(fw::kAppOrigin);
  return url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/' ||
                                     url[origin.size()] == '?' || url[origin.size()] == '#');
}

void show_main_window(fw::App& app) {
  auto window = app.window(kMainLabel);
  if (!window) return;
  // All three steps run even when an earlier one fails, and failures are reported afterwards.
  Status unminimized = window->unminimize();
  Status shown = window->show();
  Status focused = window->set_focus();
  if (!unminimized) std::cerr << "Could not unminimize the Kelvanto main window: " << unminimized.error() << std::endl;
  if (!shown) std::cerr << "Could not show the Kelvanto main window: " << shown.error() << std::endl;
  if (!focused) std::cerr << "Could not focus the Kelvanto main window: " << focused.error() << std::endl;
}

void on_second_instance(fw::App& app, const std::vector<std::string>&, const std::string&) { show_main_window(app); }

}  // namespace kel::app
