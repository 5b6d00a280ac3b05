#pragma once
// The contract workspace: the address of its embedded page, contract tasks, and a small
// workspace page of the service's own that speaks the frame's message protocol.
#include <string_view>

#include "exchange.hpp"

namespace standin::page {

// Served without the API token: a frame cannot send headers, and the page holds no data.
inline constexpr std::string_view kContractWorkspacePath = "/contract-workspace/";
void contract_workspace_page(Exchange& ex);

void contract_page(Exchange& ex);
void contract_tasks(Exchange& ex);
void contract_task_create(Exchange& ex);

}  // namespace standin::page
