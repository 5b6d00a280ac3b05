#include "app/setup.hpp"

#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/tray.hpp"
#include "branding/startup_brand.hpp"
#include "desktop/desktop.hpp"
#include "organizer/organizer.hpp"
#include "service/service.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "updates/updates.hpp"
#include "voice/voice.hpp"

namespace kel::app {

Status setup_app(fw::App& app, const SetupInputs& inputs) {
  // The local service: executable, log, start, ServerProcess. A setup that fails after the
  // start stops the service again.
  service::FirstStart started = service::start_local_service(inputs.port, inputs.api_token);
  service::register_service_process(app, std::move(started), inputs.api_token, inputs.port);
  service::StopServiceUnlessSetupCompletes stop_on_failure(app);

  // The OS services of the desktop commands; keep-awake as desktop.json asks, then KeepAwakeSlot.
  auto desktop_platform = std::make_shared<desktop::DesktopPlatform>(desktop::system_desktop_platform());
  app.manage(desktop_platform);
  app.manage(desktop::keep_awake_at_start(*desktop_platform));

  // States that start empty: organizer plans, the pending update.
  app.manage(std::make_shared<organizer::OrganizerPlans>());
  app.manage(std::make_shared<updates::PendingUpdate>());
  // The update channel preference, loaded when first asked for.
  app.manage(std::make_shared<updates::UpdateChannelState>(resolve_state_dir(kStateFolderName),
                                                           updates::kTestInstallation));

  // Voice input: DictationState with its audio worker; a worker that cannot start ends the program.
  if (auto r = voice::register_dictation_state(app); !r) return r;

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
