#include "app/setup.hpp"

#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/tray.hpp"
#include "branding/branding.hpp"
#include "desktop/desktop.hpp"
#include "exports/exports.hpp"
#include "marketing/marketing.hpp"
#include "organizer/organizer.hpp"
#include "service/service.hpp"
#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "kelvanto/core/startup_trace.hpp"
#include "updates/updates.hpp"
#include "voice/voice.hpp"

namespace kel::app {

void sweep_state_temporaries(const std::filesystem::path& state_dir) {
  for (const auto& folder : {state_dir, state_dir / "file-organizer"}) (void)sweep_atomic_write_temporaries(folder);
}

Status setup_app(fw::App& app, const SetupInputs& inputs) {
  // Before anything of this run writes there.
  startup_mark("setup");
  sweep_state_temporaries(resolve_state_dir());
  // An organizer run a crash cut short keeps the moves that happened, to be undone.
  organizer::settle_interrupted_journals();
  startup_mark("sweeps and journals");
  // The local service: executable, log, ServerProcess, and its start, whose packaged workflow
  // install goes on beside the window. A setup that fails after the start stops the service again.
  app.manage(std::make_shared<marketing::MarketingStore>());
  service::start_local_service(app, inputs.port, inputs.api_token);
  service::StopServiceUnlessSetupCompletes stop_on_failure(app);
  startup_mark("service start begun");

  // The OS services of the desktop commands; keep-awake as desktop.json asks, then KeepAwakeSlot.
  auto desktop_platform = std::make_shared<desktop::DesktopPlatform>(desktop::system_desktop_platform());
  app.manage(desktop_platform);
  app.manage(desktop::keep_awake_at_start(*desktop_platform));

  // States that start empty: organizer plans, the pending update.
  app.manage(std::make_shared<organizer::OrganizerPlans>());
  app.manage(std::make_shared<exports::VideoExports>());
  app.manage(std::make_shared<updates::PendingUpdate>());
  // The update channel preference, loaded when first asked for.
  app.manage(std::make_shared<updates::UpdateChannelState>(resolve_state_dir(kStateFolderName),
                                                           updates::kTestInstallation));
  // The updater: this build's release settings and how a verified release is installed.
  auto install_tree = updates::running_install_tree();
  auto update_settings = std::make_shared<updates::UpdateSettings>(
      inputs.context ? updates::build_update_settings(*inputs.context) : updates::UpdateSettings{});
  if (install_tree) update_settings->install_dir = *install_tree;
  update_settings->install_failure = updates::update_install_failure();
  // Nothing of this run is downloading yet: what a previous run left half-fetched goes.
  if (update_settings->cache_path) kel::updater::remove_stale_downloads(update_settings->cache_path->parent_path());
  app.manage(update_settings);
  app.manage(std::make_shared<updates::Installer>(updates::tree_installer(install_tree)));

  startup_mark("states and update settings");
  // Voice input: DictationState with its audio worker; a worker that cannot start ends the program.
  if (auto r = voice::register_dictation_state(app); !r) return r;
  startup_mark("dictation state");

  // Brand: the stored one when it loads and validates, else the built-in one. A logo that
  // cannot be decoded counts as none.
  auto stored = branding::load_desktop_brand(resolve_state_dir(), branding::builtin_enterprise_address());
  branding::StartupBrand brand = stored ? std::move(*stored) : branding::default_startup_brand();
  std::optional<branding::LogoImage> logo;
  if (auto resolved = branding::resolve_brand_logo(brand); resolved && *resolved) logo = std::move(**resolved);

  startup_mark("brand");
  // Locale and tray menu.
  std::vector<fw::MenuItem> tray_menu = build_tray_menu(detect_app_locale(), brand.brand.name);

  auto desktop_brand = std::make_shared<branding::DesktopBrand>();
  **desktop_brand->slot.lock() = brand;
  app.manage(desktop_brand);
  app.manage(std::make_shared<branding::BrandShell>(branding::BrandShell{
      std::string(kTrayId), [] { return detect_app_locale(); },
      [](const std::string& locale, const std::string& name) { return build_tray_menu(locale, name); }}));

  std::optional<fw::Icon> window_icon;
  if (logo) window_icon = branding::to_icon(*logo);
  if (auto r = create_main_window(app, inputs.page_globals, brand, window_icon); !r) return r;
  startup_mark("main window");
  // The tray icon after the window: its page then loads while the tray is made.
  if (auto r = create_tray_icon(app, brand.brand.name, tray_picture(app, logo), std::move(tray_menu)); !r) return r;
  startup_mark("tray icon");
  // The page applies the brand again once its first frame is up, and the main thread waits on
  // that call: its shortcut icon is made meanwhile, off the main thread.
  if (window_icon) (void)app.runtime().spawn_blocking([icon = *window_icon] { branding::prepare_shortcut_icon(icon); });
  stop_on_failure.completed();
  // This program has started once its window is up and its loop runs, however long the
  // service's start takes: an update on probation is confirmed and its previous tree removed.
  app.post_main([install_tree] { updates::confirm_update_start(install_tree); });
  return {};
}

}  // namespace kel::app
