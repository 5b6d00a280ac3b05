#pragma once
// The Capability Center's answers: the member policy's assignments, the skill catalog and the
// connection states of the connectors that report their own.
#include "exchange.hpp"
#include "kelvanto/core/json.hpp"

namespace standin::page {

// What the demo member is assigned once signed in.
kel::json::Json demo_member_policy();

void skills(Exchange& ex);
void contract_status(Exchange& ex);
void lease_status(Exchange& ex);
void lease_configure(Exchange& ex);
void lease_test(Exchange& ex);
void lease_disconnect(Exchange& ex);
void recruiting_status(Exchange& ex);
void computer_status(Exchange& ex);
void computer_health(Exchange& ex);
void computer_permission(Exchange& ex);
void computer_settings(Exchange& ex);
void dingtalk_connection(Exchange& ex);
void dingtalk_connect(Exchange& ex);
void dingtalk_logout(Exchange& ex);

}  // namespace standin::page
