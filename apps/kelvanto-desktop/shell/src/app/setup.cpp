#include "app/setup.hpp"

#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/tray.hpp"
#include "branding/startup_brand.hpp"
#include "desktop/desktop.hpp"
#include "exports/exports.hpp"
#include "organizer/organizer.hpp"
#include "service/service.hpp"
#include "updates/pending_update.hpp"

namespace kel::app {

Status setup_app(fw::App& app, SetupInputs inputs) {
  // The local service: executable, log, start, ServerProcess. A setup that fails after the
  // start stops the service again.
  service::FirstStart started = service::start_local_service(inputs.port, inputs.api_token);
  // (MarketingStore is registered here, between the start and ServerProcess.)
  service::register_server_process(app, std::move(started), inputs.api_token, inputs.port);
  service::StopServiceUnlessSetupCompletes stop_on_failure(app);

  // Keep-awake as desktop.json asks, then KeepAwakeSlot.
  app.manage(desktop::keep_awake_at_start());

  // States that start empty: organizer plans, video exports, the pending update.
  app.manage(std::make_shared<organizer::OrganizerPlans>());
  app.manage(std::make_shared<exports::VideoExports>());
  app.manage(std::make_shared<updates::PendingUpdate>());

  // Brand: the built-in default until a stored brand can be loaded.
  branding::StartupBrand brand = branding::default_startup_brand();
  std::optional<fw::Icon> logo;

  // Locale and tray menu.
  std::vector<fw::MenuItem> tray_menu = build_tray_menu(detect_app_locale(), brand.brand.name);

  auto desktop_brand = std::make_shared<branding::DesktopBrand>();
  **desktop_brand->slot.lock() = brand;
  app.manage(desktop_brand);

  // Tray icon.
  if (auto r = create_tray_icon(app, brand.brand.name, tray_picture(app, logo), std::move(tray_menu)); !r) return r;

  if (auto r = create_main_window(app, inputs.page_globals, brand, logo); !r) return r;
  stop_on_failure.completed();
  return {};
}

}  // namespace kel::app
