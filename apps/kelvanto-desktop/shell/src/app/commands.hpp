#pragma once
// The page's commands that belong to the shell itself: set_tray_locale.
#include "bridge/command.hpp"

namespace kel::app {

kel::bridge::CommandGroup app_commands();

}  // namespace kel::app
