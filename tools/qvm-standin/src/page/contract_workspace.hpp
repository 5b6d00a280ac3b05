#pragma once
// The contract workspace: the address of its embedded page, contract tasks, and a small
// workspace page of the service's own that speaks the frame's message protocol.
#include <string>
#include <string_view>

#include "exchange.hpp"

namespace standin::page {

// Served without the API token: a frame cannot send headers, and the page holds no data.
inline constexpr std::string_view kContractWorkspacePath = "/contract-workspace/";
void contract_workspace_page(Exchange& ex);
// The contract system's own origin: "localhost" on this service's port, another origin than
// the page's 127.0.0.1. Its approval-form page lives there too.
std::string contract_system_origin(int port);

void contract_page(Exchange& ex);
void contract_tasks(Exchange& ex);
void contract_task_create(Exchange& ex);

}  // namespace standin::page
