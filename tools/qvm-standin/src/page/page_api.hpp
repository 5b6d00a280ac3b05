#pragma once
// HTTP handlers of the page's API: account, policy, settings, sessions, personas, workspaces.
#include "exchange.hpp"

namespace standin::page {

void account_status(Exchange& ex);
void account_login(Exchange& ex);
void account_logout(Exchange& ex);
void policy_changes(Exchange& ex);
void settings(Exchange& ex);
void settings_locale(Exchange& ex);
void sessions(Exchange& ex);
void session_messages(Exchange& ex);
void session_patch(Exchange& ex);
void session_delete(Exchange& ex);
void personas(Exchange& ex);
void workspaces_recent(Exchange& ex);
void automations(Exchange& ex);

}  // namespace qvm::page
