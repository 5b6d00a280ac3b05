#pragma once
// The Settings answers besides the basic settings: password change, phone link, trusted
// workspaces, preferences, model usage, the Office tool, plugins and one persona's details.
#include <string>

#include "exchange.hpp"

namespace standin::page {

void account_password(Exchange& ex);
void connection_status(Exchange& ex);
void device_link_status(Exchange& ex);
void device_link_enabled(Exchange& ex);
void device_link_pairing(Exchange& ex);
void device_link_revoke(Exchange& ex);
void trusted_workspaces(Exchange& ex);
void workspace_trust(Exchange& ex);
void context_bar(Exchange& ex);
void scratch_base(Exchange& ex);
void default_video_model(Exchange& ex);
void credit_reminder(Exchange& ex);
void model_usage(Exchange& ex);
void officecli_status(Exchange& ex);
void officecli_install(Exchange& ex);
void plugins(Exchange& ex);
void plugin_market(Exchange& ex);
// One of the personas the service comes with.
bool is_builtin_persona(const std::string& id);
// Whether a persona is enabled (shown in the picker); one never switched is enabled.
bool persona_enabled(Exchange& ex, const std::string& id);
void persona(Exchange& ex);
void persona_enable(Exchange& ex);
void persona_connection(Exchange& ex);

}  // namespace standin::page
