#include "app/commands.hpp"

#include "app/locale.hpp"
#include "app/tray.hpp"
#include "branding/startup_brand.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "kelvanto/manifest/manifest.hpp"

namespace kel::app {

namespace {

using bridge::Answer;
using bridge::Args;
using bridge::reject;

// Rebuilds the tray menu in the page's language and remembers it for the next start. The
// brand lock is held from reading the name to the end of the file write, so the menu never
// carries a name that a brand change is replacing meanwhile.
Answer set_tray_locale_command(Args& args) {
  auto locale = args.text("locale");
  if (!locale) return locale.error();
  if (!is_page_locale(*locale)) return reject("Unsupported tray locale");
  auto brand = args.state<branding::DesktopBrand>();
  if (!brand) return brand.error();
  auto held = (*brand)->slot.lock();
  if (!held) return reject(held.error());
  std::string name = **held ? (**held)->brand.name : std::string(manifest::kProductName);
  auto tray = args.app().tray(kTrayId);
  if (!tray) return reject("Desktop tray is not available");
  if (auto set = tray->set_menu(build_tray_menu(*locale, name)); !set) return reject(set.error());
  if (auto saved = save_tray_locale(resolve_state_dir(), *locale); !saved) return reject(saved.error());
  return Answer::value("true");
}

constexpr bridge::Command kCommands[] = {
    {"set_tray_locale", bridge::Mode::Sync, set_tray_locale_command},
};

}  // namespace

kel::bridge::CommandGroup app_commands() { return kCommands; }

}  // namespace kel::app
