#include <cstdio>

#include "kelvanto/core/start_log.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "service/config_recovery.hpp"
#include "service/plugin_manager.hpp"
#include "service/service.hpp"
#include "service/startup_diagnostics.hpp"
#include "service/startup_events.hpp"

namespace kel::service {

Result<std::string> repair_startup_configuration(ServerProcess& server) {
  auto slot = server.child.lock();
  if (!slot) return fail(slot.error());
  constexpr const char* kNeedsExit = "Configuration repair requires an exited local service";
  if (!**slot) return fail(kNeedsExit);
  auto exited = poll_service_exit(***slot);
  if (!exited || !*exited) return fail(kNeedsExit);
  auto repaired = repair_configuration(harness_dir(resolve_state_dir()), server.log_path);
  if (!repaired) {
    if (auto log = startlog::AppendLog::open_existing(server.log_path))
      log->append("configuration_repair_failed", {{"error", repaired.error()}});
  }
  return repaired;
}

namespace {

using kel::bridge::Answer;
using kel::bridge::Args;
using kel::bridge::Command;
using kel::bridge::Mode;
using kel::bridge::reject;
using kel::bridge::reply_json;
using kel::bridge::reply_null;

Answer restart_command(Args& args) {
  auto server = args.state<ServerProcess>("ServerProcess");
  if (!server) return server.error();
  if (auto restarted = restart_local_service(**server); !restarted) return reject(restarted.error());
  return reply_null();
}

Answer record_event_command(Args& args) {
  auto server = args.state<ServerProcess>("ServerProcess");
  if (!server) return server.error();
  auto event = args.record<StartupEvent>("event", decode_startup_event);
  if (!event) return event.error();
  if (auto recorded = record_startup_event(**server, *event); !recorded) return reject(recorded.error());
  return reply_null();
}

Answer diagnostics_command(Args& args) {
  auto server = args.state<ServerProcess>("ServerProcess");
  if (!server) return server.error();
  auto record = get_startup_diagnostics(**server, args.app().runtime());
  if (!record) return reject(record.error());
  return reply_json(to_json(*record));
}

Answer repair_command(Args& args) {
  auto server = args.state<ServerProcess>("ServerProcess");
  if (!server) return server.error();
  auto repaired = repair_startup_configuration(**server);
  if (!repaired) return reject(repaired.error());
  return reply_json(kel::json::Json(*repaired));
}

// The page arguments first, then ServerProcess.
Answer plugin_command(Args& args) {
  auto action = args.text("action");
  if (!action) return action.error();
  auto package = args.text("packageName");
  if (!package) return package.error();
  auto server = args.state<ServerProcess>("ServerProcess");
  if (!server) return server.error();
  auto result = manage_community_plugin(*action, *package, **server);
  if (!result) return reject(result.error());
  return reply_json(to_json(*result));
}

constexpr Command kCommands[] = {
    {"restart_sidecar", Mode::Sync, restart_command},
    {"record_startup_event", Mode::Sync, record_event_command},
    {"get_startup_diagnostics", Mode::Async, diagnostics_command},
    {"repair_startup_configuration", Mode::Sync, repair_command},
    {"manage_community_plugin", Mode::Sync, plugin_command},
};

}  // namespace

kel::bridge::CommandGroup service_commands() { return kCommands; }

}  // namespace kel::service
