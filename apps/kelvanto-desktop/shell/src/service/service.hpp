#pragma once
// The local agent service supervision as the rest of the program sees it.
//   setup hook:  start_local_service + register_service_process (locate.hpp), with
//                StopServiceUnlessSetupCompletes guarding the rest of the setup
//   exit:        stop_local_service
//   updates:     check_workflow_update_busy, stop_local_service, restart_local_service
#include "bridge/command.hpp"
#include "service/bundled_workflows.hpp"
#include "service/locate.hpp"
#include "service/service_process.hpp"

namespace kel::service {

// restart_sidecar, record_startup_event and repair_startup_configuration (synchronous);
// get_startup_diagnostics and manage_community_plugin (asynchronous: the plugin manager may
// take minutes, and the window goes on meanwhile).
kel::bridge::CommandGroup service_commands();

}  // namespace kel::service
