#pragma once
// Company connectors and MCP tool servers, and the record of what their tools did.
#include <string>

#include "exchange.hpp"

namespace standin::page {

// The connection the list shows for a connector; the panels call these as accounts come and go.
void record_connection(const std::string& name, const std::string& account);
void forget_connection(const std::string& name);

void connectors(Exchange& ex);
void connector_connect(Exchange& ex);
void connector_cloud_connect(Exchange& ex);
void connector_disconnect(Exchange& ex);
void connector_tools(Exchange& ex);
void mcp_servers(Exchange& ex);
void mcp_add(Exchange& ex);
void mcp_patch(Exchange& ex);
void mcp_remove(Exchange& ex);
void mcp_tools(Exchange& ex);
void mcp_reload(Exchange& ex);
void mcp_connect(Exchange& ex);
void mcp_signout(Exchange& ex);
void audit(Exchange& ex);

}  // namespace standin::page
