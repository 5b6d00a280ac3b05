#pragma once
// Work that runs without the user watching: automations with their runs, and the Inbox with
// its routing. Automations live in the home's automations file; the Inbox lives in memory.
#include <string>

#include "exchange.hpp"
#include "kelvanto/core/json.hpp"

namespace standin::page {

void automations(Exchange& ex);
void automation_create(Exchange& ex);
void automation_get(Exchange& ex);
void automation_patch(Exchange& ex);
void automation_delete(Exchange& ex);
void automation_seen(Exchange& ex);
void automation_run(Exchange& ex);
void automation_finalize(Exchange& ex);

void inbox(Exchange& ex);
void inbox_resolve(Exchange& ex);
void inbox_routing(Exchange& ex);
void inbox_binding(Exchange& ex);
void dm_route(Exchange& ex);
void dm_route_set(Exchange& ex);
void subscriptions(Exchange& ex);
void subscription_add(Exchange& ex);
void subscription_remove(Exchange& ex);
void unrouted(Exchange& ex);

// The channels a session is subscribed to, as the session list names them.
kel::json::Json session_channels(const std::string& session_id);

}  // namespace standin::page
