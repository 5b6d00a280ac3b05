// The commands the main page may call, joined from the subsystems that own their bodies.
#include "app/commands.hpp"
#include "branding/branding.hpp"
#include "desktop/desktop.hpp"
#include "dispatcher.hpp"
#include "exports/exports.hpp"
#include "marketing/marketing.hpp"
#include "organizer/organizer.hpp"
#include "service/service.hpp"
#include "updates/updates.hpp"
#include "voice/voice.hpp"

namespace kel::bridge {

std::span<const CommandGroup> command_groups() {
  static const CommandGroup groups[] = {
      kel::desktop::desktop_commands(),
      kel::organizer::organizer_commands(),
      kel::updates::update_commands(),
      kel::voice::voice_commands(),
      kel::branding::branding_commands(),
      kel::service::service_commands(),
      kel::exports::exports_commands(),
      kel::marketing::marketing_commands(),
      kel::app::app_commands(),
  };
  return groups;
}

}  // namespace kel::bridge
