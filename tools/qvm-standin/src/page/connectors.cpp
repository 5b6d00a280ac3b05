/*
 * Answers the routes for connectors, MCP servers and the audit list from data held in memory. The
 * fixtures say what a connector is, while Store holds what requests can change; connector_json
 * joins the two for the list. A handler resolves the route's name first through named or
 * named_server, which send the 404 themselves, so on null it must return without a second reply.
 * Next it checks the request, and it changes the Store last, so a refused request leaves the Store
 * as it was. Connectors with several accounts also go through the panel functions. The audit
 * events are fixed and do not follow from the other handlers.
 */
#include "page/connectors.hpp"

#include <map>
#include <string>
#include <vector>

#include "page/connector_panels.hpp"
#include "page/page_api.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// The name is the key under which ConnectorState keeps the tool's switch, so renaming a tool here
// drops a stored choice back to the default, on.
struct Tool {
  const char* name;
  const char* label;
  const char* kind;  // "read" or a writing kind
};

// The key is what connector_connect looks up in the request, and the label is what its error
// message shows the user.
struct Field {
  const char* key;
  const char* label;
  bool secret;
};

// The strings are plain pointers, so they must point at literals or other text that lives as long
// as the process.
struct ConnectorFixture {
  const char* name;
  const char* title;
  const char* blurb;
  const char* access;
  const char* auth;  // "fields", "cloud" or "none"
  // The order matters: connector_connect shows the value of the second field as the account name,
  // so a secret must not stand second.
  std::vector<Field> fields;
  std::vector<Tool> tools;
};

const std::vector<ConnectorFixture>& fixtures() {
  // Built once and never changed, so the pointers find_connector returns into it stay good until
  // the process ends.
  static const std::vector<ConnectorFixture> list = {
      {"slack", "Slack", "Read channels and answer the desk from Slack.", "Reads channels you allow; posts only after you approve.", "cloud", {},
       {{"slack_search", "Search messages", "read"}, {"slack_post", "Post a message", "write"}}},
      {"gmail", "Gmail", "Search and draft mail in your Gmail accounts.", "Reads mail not hidden by your filters; sends only after you approve.", "cloud", {},
       {{"gmail_search", "Search mail", "read"}, {"gmail_send", "Send mail", "send"}}},
      {"google_calendar", "Google Calendar", "Plan shoots and interviews on your calendars.", "Reads events; creates them after you approve.", "cloud", {},
       {{"calendar_list", "List events", "read"}, {"calendar_create", "Create an event", "write"}}},
      {"github", "GitHub", "Work with issues and pull requests of your installations.", "Reads repositories of the installations you grant.", "cloud", {},
       {{"github_issues", "Search issues", "read"}}},
      {"hubspot", "HubSpot", "Look up advertisers and deals in HubSpot.", "Reads records; hidden fields never reach agents.", "cloud", {},
       {{"hubspot_search", "Search records", "read"}, {"hubspot_update", "Update a record", "write"}}},
      {"notion", "Notion", "Search the newsroom wiki in Notion.", "Reads the pages shared with the integration.", "fields",
       {{"token", "Integration token", true}, {"workspace", "Workspace name", false}},
       {{"notion_search", "Search pages", "read"}, {"notion_append", "Append to a page", "write"}}},
      {"posthog", "PostHog", "Ask questions of the app analytics in PostHog.", "Reads insights and events.", "fields",
       {{"api_key", "Personal API key", true}, {"host", "Instance address", false}},
       {{"posthog_query", "Run a query", "read"}}},
  };
  return list;
}

// The default value means not connected with every tool on, and forget_connection relies on that
// to reset an entry.
struct ConnectorState {
  bool connected = false;
  std::string account;
  // Holds just the switches someone has set. A tool missing here counts as enabled, so a new
  // fixture tool needs no entry.
  std::map<std::string, bool> tools;
};

// The server's name is not kept here; it is the key in Store::mcp and is passed beside the struct
// where it is needed.
struct McpServer {
  Json config;
  bool enabled = true;
  bool signed_in = false;
};

// The starting state has Slack and Gmail connected, with gmail_send off, and one MCP server run by
// a command. Both are std::map, so a pointer or reference to an entry survives other inserts and
// ends only when that entry is erased.
struct Store {
  std::map<std::string, ConnectorState> connectors{
      {"slack", {true, "Lanhe TV newsroom", {}}},
      {"gmail", {true, "desk@lanhe-tv.example", {{"gmail_send", false}}}},
  };
  std::map<std::string, McpServer> mcp{
      {"rundown-db", {Json{{"command", "rundown-mcp"}, {"args", Json::array({"--readonly"})}}, true, false}},
  };
};

// One instance for the whole process, filled on first use. Nothing here writes it to disk, so a
// restart brings back the starting state.
Store& store() {
  static Store instance;
  return instance;
}

const ConnectorFixture* find_connector(const std::string& name) {
  for (const ConnectorFixture& c : fixtures()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Merges the fixed description with the current state. For the starting Gmail state, gmail_search
// has no switch and comes out enabled, while gmail_send finds false and comes out disabled. A
// connector that is not connected gets a null account, even if the state still holds a name.
Json connector_json(const ConnectorFixture& c, const ConnectorState& s) {
  Json tools = Json::array();
  for (const Tool& t : c.tools) {
    auto found = s.tools.find(t.name);
    tools.push_back(Json{{"name", t.name}, {"label", t.label}, {"description", t.label}, {"kind", t.kind},
                         {"enabled", found == s.tools.end() || found->second}});
  }
  Json fields = Json::array();
  for (const Field& f : c.fields) fields.push_back(Json{{"key", f.key}, {"label", f.label}, {"secret", f.secret}});
  Json out{{"name", c.name}, {"title", c.title}, {"blurb", c.blurb}, {"about", c.blurb}, {"access", c.access}, {"auth", c.auth},
           {"fields", fields}, {"account", s.connected ? Json(s.account) : Json()}, {"connected", s.connected},
           {"available", true}, {"tools", tools}};
  // This comes last because update overwrites keys of the same name: where the panel returns a key
  // already in the entry, the panel's value wins.
  if (s.connected && has_panel(c.name)) out.update(panel_details(c.name));
  return out;
}

// The connector a route names, or a 404 answer and nothing.
const ConnectorFixture* named(Exchange& ex) {
  const ConnectorFixture* c = find_connector(ex.params.at(0));
  if (!c) ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such connector");
  return c;
}

// The status follows the enabled flag alone; no process is asked. A config with a url key is shown
// as needing oauth, any other as needing none.
Json mcp_json(const std::string& name, const McpServer& s) {
  bool remote = s.config.contains("url");
  return Json{{"name", name}, {"config", s.config}, {"enabled", s.enabled}, {"auth", remote ? "oauth" : "none"},
              {"signed_in", s.signed_in}, {"status", s.enabled ? "running" : "stopped"}};
}

// The pointer leads into the map itself, so changes through it are kept. It must not be used after
// the entry is erased.
McpServer* named_server(Exchange& ex) {
  auto found = store().mcp.find(ex.params.at(0));
  if (found == store().mcp.end()) {
    ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such server");
    return nullptr;
  }
  return &found->second;
}

// A server runs a command or is reached at an address; nothing else is accepted.
bool valid_config(const Json& config) {
  if (!config.is_object()) return false;
  // The test for the key has to come first: operator[] on a const Json must not be called with a
  // key the object lacks.
  bool command = config.contains("command") && config["command"].is_string() && !config["command"].get<std::string>().empty();
  bool url = config.contains("url") && config["url"].is_string() && !config["url"].get<std::string>().empty();
  // On two booleans, != means exactly one. A config with both a command and a url compares true
  // with true and is refused, as is one with neither.
  return command != url;
}

}  // namespace

// Leaves the tool switches alone, so connecting again under another account keeps them. An unknown
// name would get a new entry, as nothing checks it against the fixtures.
void record_connection(const std::string& name, const std::string& account) {
  ConnectorState& s = store().connectors[name];
  s.connected = true;
  s.account = account;
}

// Replaces the entire entry, so the tool switches go back to on along with the account being
// cleared.
void forget_connection(const std::string& name) { store().connectors[name] = ConnectorState{}; }

void connectors(Exchange& ex) {
  Json list = Json::array();
  // The [] lookup creates a default entry for a connector not yet in the Store, which then reads
  // as not connected.
  for (const ConnectorFixture& c : fixtures()) list.push_back(connector_json(c, store().connectors[c.name]));
  ex.reply_json(SOUP_STATUS_OK, Json{{"connectors", list}});
}

void connector_connect(Exchange& ex) {
  const ConnectorFixture* c = named(ex);
  if (!c) return;
  auto body = json_body(ex);
  if (!body) return;
  // A missing or misshapen fields value becomes an empty object, so the loop below reports it as a
  // missing field and needs no error path of its own.
  const Json fields = body->contains("fields") && (*body)["fields"].is_object() ? (*body)["fields"] : Json::object();
  // Stops at the first field that is absent, not a string or empty. For Notion with a token but no
  // workspace the answer is "Workspace name is required."
  for (const Field& f : c->fields) {
    if (!fields.contains(f.key) || !fields[f.key].is_string() || fields[f.key].get<std::string>().empty()) {
      ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", std::string(f.label) + " is required."}});
      return;
    }
  }
  // Credentials are taken and dropped: the development service only remembers the connection.
  ConnectorState& s = store().connectors[c->name];
  s.connected = true;
  // Notion sent with workspace "Desk" gets the account "Desk". With fewer than two fields there is
  // no such value, so the title stands in. The loop above has already proved that the field is a
  // non-empty string.
  s.account = c->fields.size() > 1 ? fields[c->fields[1].key].get<std::string>() : std::string(c->title);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void connector_cloud_connect(Exchange& ex) {
  const ConnectorFixture* c = named(ex);
  if (!c) return;
  // A connector with a panel leaves the new account to the panel; the others are recorded here
  // directly under one fixed address.
  if (has_panel(c->name)) panel_account_added(c->name);
  else record_connection(c->name, "editor@lanhe-tv.example");
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void connector_disconnect(Exchange& ex) {
  const ConnectorFixture* c = named(ex);
  if (!c) return;
  // Both halves must be cleared: the entry the list shows, and the accounts the panel keeps.
  forget_connection(c->name);
  panel_forget(c->name);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

// {"enabled": {tool: bool}}
void connector_tools(Exchange& ex) {
  const ConnectorFixture* c = named(ex);
  if (!c) return;
  auto body = json_body(ex);
  if (!body) return;
  if (!body->contains("enabled") || !(*body)["enabled"].is_object()) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "enabled must map tool names to true or false");
    return;
  }
  ConnectorState& s = store().connectors[c->name];
  // Merges instead of replacing: a tool the request does not name keeps its switch, and a value
  // that is not a boolean is skipped without an error.
  for (const auto& [tool, on] : (*body)["enabled"].items()) {
    if (on.is_boolean()) s.tools[tool] = on.get<bool>();
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void mcp_servers(Exchange& ex) {
  Json list = Json::array();
  for (const auto& [name, server] : store().mcp) list.push_back(mcp_json(name, server));
  ex.reply_json(SOUP_STATUS_OK, Json{{"servers", list}});
}

void mcp_add(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string name = body->contains("name") && (*body)["name"].is_string() ? (*body)["name"].get<std::string>() : "";
  Json config = body->contains("config") ? (*body)["config"] : Json();
  // A name that is missing or not a string was turned into an empty one above, so this one test
  // refuses it too. The limit of 64 counts bytes, which equal characters here because the set is
  // plain ASCII.
  if (name.empty() || name.size() > 64 || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") != std::string::npos) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "the server name may hold letters, digits, hyphens and underscores");
    return;
  }
  if (!valid_config(config)) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "the server needs either a command or a url");
    return;
  }
  // Adding never overwrites: an existing server has to be changed through mcp_patch or removed
  // first.
  if (store().mcp.count(name) != 0) {
    ex.reply_error(SOUP_STATUS_CONFLICT, "a server of that name exists");
    return;
  }
  store().mcp[name] = McpServer{config, true, false};
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"server", mcp_json(name, store().mcp[name])}});
}

// {"enabled": bool} and/or {"config": {...}}
void mcp_patch(Exchange& ex) {
  McpServer* server = named_server(ex);
  if (!server) return;
  auto body = json_body(ex);
  if (!body) return;
  // Checked before either assignment, so a request with a good enabled and a bad config changes
  // neither.
  if (body->contains("config") && !valid_config((*body)["config"])) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "the server needs either a command or a url");
    return;
  }
  if (body->contains("enabled") && (*body)["enabled"].is_boolean()) server->enabled = (*body)["enabled"].get<bool>();
  // The new config replaces the old one whole, with no merging of keys, while signed_in stays as
  // it was.
  if (body->contains("config")) server->config = (*body)["config"];
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void mcp_remove(Exchange& ex) {
  if (!named_server(ex)) return;
  store().mcp.erase(ex.params.at(0));
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void mcp_tools(Exchange& ex) {
  McpServer* server = named_server(ex);
  if (!server) return;
  Json tools = Json::array();
  // A stopped server answers with an empty list, not an error. A running one offers the same two
  // tools whatever its config.
  if (server->enabled) {
    tools.push_back(Json{{"name", "query"}, {"description", "Runs a read-only query."}});
    tools.push_back(Json{{"name", "describe"}, {"description", "Describes the available tables."}});
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"tools", tools}});
}

// Restarts nothing; the count includes disabled servers.
void mcp_reload(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"count", store().mcp.size()}}); }

void mcp_connect(Exchange& ex) {
  McpServer* server = named_server(ex);
  if (!server) return;
  server->signed_in = true;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void mcp_signout(Exchange& ex) {
  McpServer* server = named_server(ex);
  if (!server) return;
  server->signed_in = false;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

// The events stand newest first and the loop keeps that order. Their timestamps differ in form:
// with Z, with an offset, with fractions of a second or with no zone. Readers must not compare
// them as text: ev-5 at 17:20 +08:00 is 09:20 UTC, before ev-6 at 09:41.
void audit(Exchange& ex) {
  static const Json events = Json::array({
      Json{{"id", "ev-6"}, {"tool", "slack_post"}, {"connector", "slack"}, {"stage", "result"}, {"status", "ok"},
           {"timestamp", "2026-12-13T09:41:07Z"}, {"session_id", "session-evening-news"}, {"approval", "approved"},
           {"resource", "#newsroom"}, {"args", Json{{"channel", "#newsroom"}, {"text", "Rundown is final."}}},
           {"result_preview", "Message posted."}},
      Json{{"id", "ev-5"}, {"tool", "gmail_send"}, {"connector", "gmail"}, {"stage", "approval"}, {"status", "denied"},
           {"timestamp", "2026-12-13T17:20:00+08:00"}, {"session_id", "session-evening-news"}, {"approval", "denied"},
           {"resource", "producer@lanhe-tv.example"}, {"args", Json{{"to", "producer@lanhe-tv.example"}, {"attachments", 2}}},
           {"reason", "The user declined to send."}},
      Json{{"id", "ev-4"}, {"tool", "browser_open"}, {"connector", "browser"}, {"stage", "call"}, {"status", "error"},
           {"timestamp", "2026-12-13T08:02:55.120Z"}, {"session_id", "session-weekly-ratings"}, {"approval", "pending"},
           {"resource", "ratings portal"}, {"args", Json{{"url", "ratings portal"}, {"retry", true}}},
           {"reason", "The page did not load in time."}},
      Json{{"id", "ev-3"}, {"tool", "notion_search"}, {"connector", "notion"}, {"stage", "connect"}, {"status", "ok"},
           {"timestamp", "2026-12-12 18:00:00"}, {"session_id", "session-weekly-ratings"}, {"approval", "local-user"},
           {"resource", "Newsroom wiki"}, {"args", Json{{"query", "ratings"}}}, {"result_preview", "3 pages found."}},
      Json{{"id", "ev-2"}, {"tool", "configuration"}, {"connector", "gmail"}, {"stage", "disconnect"}, {"status", "failed"},
           {"timestamp", "2026-12-11T23:15:42-05:00"}, {"session_id", ""}, {"approval", "local-user"},
           {"resource", "desk@lanhe-tv.example"}, {"args", Json::object()}, {"reason", "The account was already removed."}},
  });
  std::string session = query_value(ex, "session_id");
  std::string connector = query_value(ex, "connector");
  std::string tool = query_value(ex, "tool");
  std::string limit_text = query_value(ex, "limit");
  std::size_t limit = 150;
  if (!limit_text.empty()) {
    // Four digits at most keep std::stoul from throwing on overflow, and the digit test keeps out
    // signs, which it would otherwise accept.
    if (limit_text.size() > 4 || limit_text.find_first_not_of("0123456789") != std::string::npos) {
      ex.reply_error(SOUP_STATUS_BAD_REQUEST, "limit must be a number up to 9999");
      return;
    }
    limit = std::stoul(limit_text);
  }
  // An empty filter lets every event through, so an absent query parameter means no restriction.
  auto keeps = [](const Json& event, const char* key, const std::string& wanted) {
    return wanted.empty() || event.value(key, "") == wanted;
  };
  Json out = Json::array();
  for (const Json& event : events) {
    // Counts events already kept, not those looked at: connector=gmail with limit=2 returns ev-5
    // and ev-2. A limit of 0 returns an empty list.
    if (out.size() >= limit) break;
    if (keeps(event, "session_id", session) && keeps(event, "connector", connector) && keeps(event, "tool", tool)) out.push_back(event);
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"events", out}});
}

}  // namespace standin::page
