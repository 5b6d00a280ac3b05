#pragma once
// HTTP handlers of the page's API: account, policy, settings, sessions, personas, workspaces.
#include <optional>
#include <string>

#include "exchange.hpp"
#include "kelvanto/core/json.hpp"

namespace standin::page {

// The request body as a JSON object; an unreadable body answers 400 and gives nothing.
std::optional<kel::json::Json> json_body(Exchange& ex);
// One query parameter, decoded; empty when absent.
std::string query_value(Exchange& ex, const char* key);
// A fresh random UUID in its lower-case text form.
std::string random_uuid();
// The current UTC time as ISO 8601 text.
std::string utc_now_text();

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

}  // namespace qvm::page
