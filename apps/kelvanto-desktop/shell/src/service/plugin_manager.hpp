#pragma once
// Community plugins of the local service, changed through its own plugin manager with the
// service stopped around the change.
#include <optional>
#include <string>
#include <string_view>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/result.hpp"
#include "service/service_process.hpp"

namespace kel::service {

struct PluginChangeResult {
  bool ok = false;
  bool restarted = false;
  std::optional<std::string> error;
};

kel::json::Json to_json(const PluginChangeResult& result);

// The request as the plugin manager will get it: the trimmed package, or the refusal.
Result<std::string> validate_plugin_request(std::string_view action, std::string_view package_name);

// The rejection text from the manager's standard error: its last 2000 characters, or the
// fallback when it said nothing.
std::string plugin_failure_detail(std::string_view stderr_bytes, std::string_view fallback);

// Runs off the main loop (the change takes as long as the plugin manager does), with the state
// folder's lock held. Fails (one sentence) only when the request is refused before the service
// is stopped.
Result<PluginChangeResult> manage_community_plugin(std::string_view action, std::string_view package_name,
                                                   ServerProcess& service);

// At exit: a plugin change at work has its plugin manager ended and restarts nothing; one that
// waits for the state folder's lock gives up.
void end_plugin_change_at_exit(ServerProcess& service);

}  // namespace kel::service
