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

// restart_sidecar, record_startup_event, repair_startup_configuration and
// manage_community_plugin (synchronous); get_startup_diagnostics (asynchronous).
kel::bridge::CommandGroup service_commands();

}  // namespace kel::service
