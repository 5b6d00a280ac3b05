/*
 * Exposes the local service to the page as a table of named commands. Each handler fetches the
 * shared ServerProcess from the app state, hands it to the service function that does the work,
 * and turns the outcome into an Answer: null or JSON on success, a rejection with the error text
 * on failure. An argument or state that cannot be read ends the handler before that work starts.
 */
#include "service/config_recovery.hpp"
#include "service/plugin_manager.hpp"
#include "service/service.hpp"
#include "service/startup_diagnostics.hpp"
#include "service/startup_events.hpp"

namespace kel::service {

namespace {

using kel::bridge::Answer;
using kel::bridge::Args;
using kel::bridge::Command;
using kel::bridge::Mode;
using kel::bridge::reject;
using kel::bridge::reply_json;
using kel::bridge::reply_null;

Answer restart_sidecar_command(Args& args) {
  auto service = args.state<ServerProcess>();
  if (!service) return service.error();
  if (auto restarted = restart_local_service(**service); !restarted) return reject(restarted.error());
  return reply_null();
}

// The event is decoded first, so one that decode_startup_event refuses never reaches
// record_startup_event.
Answer record_startup_event_command(Args& args) {
  auto service = args.state<ServerProcess>();
  if (!service) return service.error();
  auto event = args.record<StartupEvent>("event", decode_startup_event);
  if (!event) return event.error();
  if (auto recorded = record_startup_event(**service, *event); !recorded) return reject(recorded.error());
  return reply_null();
}

Answer get_startup_diagnostics_command(Args& args) {
  auto service = args.state<ServerProcess>();
  if (!service) return service.error();
  auto record = get_startup_diagnostics(**service, args.app().runtime());
  if (!record) return reject(record.error());
  return reply_json(to_json(*record));
}

// On success the reply is the backup folder's path as a JSON string; while the service still runs,
// the repair is rejected.
Answer repair_startup_configuration_command(Args& args) {
  auto service = args.state<ServerProcess>();
  if (!service) return service.error();
  auto repaired = repair_startup_configuration(**service);
  if (!repaired) return reject(repaired.error());
  return reply_json(kel::json::Json(*repaired));
}

// The page arguments first, then ServerProcess.
Answer manage_community_plugin_command(Args& args) {
  auto action = args.text("action");
  if (!action) return action.error();
  auto package = args.text("packageName");
  if (!package) return package.error();
  auto service = args.state<ServerProcess>();
  if (!service) return service.error();
  auto result = manage_community_plugin(*action, *package, **service);
  if (!result) return reject(result.error());
  return reply_json(to_json(*result));
}

// The strings are the names the handlers are called by, so renaming one here also means changing
// its callers.
constexpr Command kCommands[] = {
    {"restart_sidecar", Mode::Sync, restart_sidecar_command},
    {"record_startup_event", Mode::Sync, record_startup_event_command},
    {"get_startup_diagnostics", Mode::Async, get_startup_diagnostics_command},
    {"repair_startup_configuration", Mode::Sync, repair_startup_configuration_command},
    {"manage_community_plugin", Mode::Async, manage_community_plugin_command},
};

}  // namespace

kel::bridge::CommandGroup service_commands() { return kCommands; }

}  // namespace kel::service
