#pragma once
// The connectors that hold several accounts of their own (Slack workspaces, Gmail and Calendar
// accounts, HubSpot portals, GitHub installations) and what their panels change: defaults,
// Gmail filters, HubSpot hidden fields, the Slack allow-list, unknown senders and approval owners.
#include <string>

#include "exchange.hpp"
#include "kelvanto/core/json.hpp"

namespace standin::page {

// Whether a connector keeps accounts here.
bool has_panel(const std::string& connector);
// The panel's part of a connected connector's entry in the list (accounts, filters, portals, ...).
kel::json::Json panel_details(const std::string& connector);
// A sign-in adds one account; a full disconnect forgets them all.
void panel_account_added(const std::string& connector);
void panel_forget(const std::string& connector);

void slack_status(Exchange& ex);
void slack_manual_connect(Exchange& ex);
void slack_workspace_disconnect(Exchange& ex);
void slack_directory(Exchange& ex);
void slack_channels(Exchange& ex);
void slack_owner_add(Exchange& ex);
void slack_owner_remove(Exchange& ex);
void connector_account_default(Exchange& ex);
void connector_account_disconnect(Exchange& ex);
void connector_allow(Exchange& ex);
void connector_disallow(Exchange& ex);
void connector_unauthorized(Exchange& ex);
void gmail_filters(Exchange& ex);
void github_status(Exchange& ex);
void github_installation_disconnect(Exchange& ex);
void hubspot_portal_default(Exchange& ex);
void hubspot_portal_disconnect(Exchange& ex);
void hubspot_hidden_fields(Exchange& ex);

}  // namespace standin::page
