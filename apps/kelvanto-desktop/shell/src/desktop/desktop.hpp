#pragma once
// The generic desktop commands as the rest of the program sees them: the command group, the
// keep-awake state that the setup hook registers and the exit path stops, and the platform
// services the commands use.
#include "bridge/command.hpp"
#include "desktop/keep_awake.hpp"
#include "desktop/platform_services.hpp"

namespace kel::desktop {

// get_autostart, set_autostart, get_keep_awake, set_keep_awake, set_window_appearance,
// start_window_drag, pick_folder, pick_material_files, open_project_directory,
// open_external_url, get_command_registry, request_native_computer_accessibility,
// get_native_computer_permission_status.
kel::bridge::CommandGroup desktop_commands();

}  // namespace kel::desktop
