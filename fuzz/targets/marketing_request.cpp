// The page's marketing_browser request: any text reads or is refused without fault; a request
// that reads names a known action, and its bounds either are refused as "bounds" or place the
// platform view inside the main window, at least one pixel each way, or hide it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvanto/framework/headless.hpp"
#include "marketing/request.hpp"
#include "marketing/view.hpp"

namespace {

constexpr double kWidth = 1000, kHeight = 700;
constexpr const char* kLabel = "marketing-fuzz";

kel::fw::headless::HeadlessApp& app() {
  static auto* app = [] {
    kel::fw::Builder builder;
    builder.config.identifier = "com.kelvanto.desktop.fuzz";
    auto* made = new kel::fw::headless::HeadlessApp(std::move(builder));
    kel::fw::WindowSpec main;
    main.label = "main";
    main.width = kWidth;
    main.height = kHeight;
    kel::fw::ChildWebviewSpec child;
    child.label = kLabel;
    if (!made->create_window(main) || !made->add_child_webview("main", child)) std::abort();
    return made;
  }();
  return *app;
}

bool valid(const kel::marketing::Bounds& b) {
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
         b.width >= 0 && b.height >= 0;
}

void check_placement(const kel::marketing::Bounds& bounds) {
  auto& headless = app();
  auto webview = headless.webview(kLabel);
  if (!webview) std::abort();
  auto placed = kel::marketing::apply_marketing_bounds(headless, *webview, bounds);
  if (!valid(bounds)) {
    if (placed || placed.error().code != "bounds") std::abort();
    return;
  }
  if (!placed) std::abort();
  auto view = headless.recorded_webview(kLabel);
  if (!view) std::abort();
  if (!view->visible) return;
  // The far edge may land one rounding step past the window's.
  constexpr double slack = 1e-9;
  if (view->x < 0 || view->y < 0 || view->width < 1 || view->height < 1 || view->x + view->width > kWidth + slack ||
      view->y + view->height > kHeight + slack)
    std::abort();
  // Hidden again before the next input, so "visible" always speaks of that input.
  if (!webview->hide()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (kel::marketing::is_view_id(text) && text.size() != 32 && text.size() != 36 && text.size() != 38 &&
      text.size() != 45)
    std::abort();
  auto node = kel::json::parse(text);
  if (!node) return 0;
  auto request = kel::marketing::decode_request(*node);
  if (!request) return 0;
  if (static_cast<int>(request->action) < 0 || request->action > kel::marketing::MarketingAction::SignOut) std::abort();
  (void)kel::marketing::is_view_id(request->view_id);
  if (request->bounds) check_placement(*request->bounds);
  return 0;
}
