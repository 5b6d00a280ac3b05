/*
 * Keeps the multi-account side of the connectors and answers the pages that manage it: accounts
 * and their default, Slack's people lists, Gmail filters and HubSpot's hidden fields. The state
 * sits in one shared Panels object, which the handlers change in place. A sign-in enters through
 * panel_account_added and an account leaves through change_account; both also tell the connection
 * list through record_connection or forget_connection, so the two views stay in step. Handlers
 * check the whole request before they write, so a refused one changes nothing.
 */
#include "page/connector_panels.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "page/connectors.hpp"
#include "page/page_api.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// The detail means something different per connector: a domain for Slack, a portal for HubSpot, a
// repository count for GitHub, and empty for mail accounts.
struct Account {
  std::string id;
  std::string label;
  std::string detail;
};

// A panel in the map holds at least one account, and default_id names one of them. change_account
// keeps this by erasing an emptied panel, so the status answers can take "panel exists" as
// "connected".
struct Panel {
  std::vector<Account> accounts;
  std::string default_id;
};

// team_id may be empty, as for the approval owners' first entry, which is not tied to a workspace.
struct Person {
  std::string user_id;
  std::string team_id;
  std::string name;
};

// A message from someone not on the allow-list; id names the message, not the sender.
struct UnknownSender {
  std::string id;
  Person sender;
  std::string text;
  std::string received_at;
};

// What the panels change lives in memory for the service's lifetime. Slack tokens typed by hand
// are checked for their shape and dropped: the development service only remembers the workspace.
struct Panels {
  // Slack and Gmail start with two accounts. The other connectors have no entry until
  // panel_account_added creates one.
  std::map<std::string, Panel> by_connector{
      {"slack", {{{"T0NEWS", "Lanhe TV newsroom", "lanhe-news.slack.com"}, {"T0SPORT", "Lanhe TV sports", "lanhe-sports.slack.com"}}, "T0NEWS"}},
      {"gmail", {{{"gm-desk", "desk@lanhe-tv.example", ""}, {"gm-tips", "tips@lanhe-tv.example", ""}}, "gm-desk"}},
  };
  Json gmail_filters = Json::array({Json{{"field", "from"}, {"value", "payroll@lanhe-tv.example"}},
                                    Json{{"field", "subject"}, {"value", "Confidential"}}});
  // Holds field keys from kHubspotFields; a set, so a field sent twice is kept once.
  std::set<std::string> hidden_fields{"annual_revenue"};
  std::vector<Person> allowed{{"U01ANCHOR", "T0NEWS", "Li Na"}};
  std::vector<UnknownSender> unknown{
      {"msg-1", {"U09GUEST", "T0NEWS", "Guest producer"}, "Can I get tonight's rundown?", "2026-12-13T08:12:00Z"},
      {"msg-2", {"U07INTERN", "T0SPORT", "Sports intern"}, "Please post the match results.", "2026-12-13T09:30:00Z"},
  };
  std::vector<Person> owners{{"U01EDITOR", "", "Chen Wei"}};
  // Counts sign-ins across the connectors and never goes down, so an id made from it is not reused
  // after its account is removed.
  int signed_in = 0;
};

// Created with its sample data on first use; later calls return the same object.
Panels& panels() {
  static Panels instance;
  return instance;
}

struct DirectoryEntry {
  const char* id;
  const char* name;
  const char* detail;
};

constexpr DirectoryEntry kPeople[] = {
    {"U01ANCHOR", "Li Na", "Evening news anchor"},
    {"U01EDITOR", "Chen Wei", "Editor-in-chief"},
    {"U02PROD", "Zhao Min", "Producer"},
    {"U03CAM", "Wang Lei", "Camera operator"},
};

constexpr DirectoryEntry kChannels[] = {
    {"C01NEWS", "newsroom", "42 members"},
    {"C02RUN", "rundown", "12 members"},
    {"C03SPORT", "sports-desk", "9 members"},
};

constexpr DirectoryEntry kHubspotFields[] = {
    {"annual_revenue", "Annual revenue", ""},
    {"phone", "Phone number", ""},
    {"deal_amount", "Deal amount", ""},
    {"owner_notes", "Owner notes", ""},
};

// Null means the connector has no accounts. The pointer goes stale when the panel is erased, so
// don't hold it across a removal.
Panel* find_panel(const std::string& connector) {
  auto found = panels().by_connector.find(connector);
  return found == panels().by_connector.end() ? nullptr : &found->second;
}

// The cast through unsigned char matters: std::tolower is undefined for negative char values,
// which bytes of non-ASCII text can be.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A missing key and a value of another type both read as an empty string, so callers need a single
// emptiness test.
std::string text_of(const Json& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

// "default" is worked out by comparing ids rather than stored per account, so two accounts cannot
// both claim it.
Json accounts_json(const Panel& panel) {
  Json list = Json::array();
  for (const Account& a : panel.accounts) {
    list.push_back(Json{{"id", a.id}, {"label", a.label}, {"detail", a.detail}, {"default", a.id == panel.default_id}});
  }
  return list;
}

Json person_json(const Person& p) { return Json{{"user_id", p.user_id}, {"team_id", p.team_id}, {"name", p.name}}; }

// Makes an account the default or removes it; removing the last one disconnects the connector.
void change_account(Exchange& ex, const std::string& connector, const std::string& id, bool remove) {
  Panel* panel = find_panel(connector);
  // Without a panel the iterator is a placeholder; the test below checks the panel first, so it is
  // never compared.
  auto it = panel ? std::find_if(panel->accounts.begin(), panel->accounts.end(), [&](const Account& a) { return a.id == id; })
                  : std::vector<Account>::iterator{};
  if (!panel || it == panel->accounts.end()) {
    ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"ok", false}, {"error", "No such account."}});
    return;
  }
  if (!remove) {
    panel->default_id = id;
  } else {
    panel->accounts.erase(it);
    if (panel->accounts.empty()) {
      // The panel is destroyed here and the pointer to it goes stale, so nothing after this may
      // use it.
      panels().by_connector.erase(connector);
      forget_connection(connector);
    } else {
      // Removing the default passes the role to the first account left: dropping T0NEWS makes
      // T0SPORT the default. Removing another account leaves the default alone.
      if (panel->default_id == id) panel->default_id = panel->accounts.front().id;
      // The connection shows the first account's label, which may have changed with this removal,
      // so it is recorded again.
      record_connection(connector, panel->accounts.front().label);
    }
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

// The allow-list, the unknown senders and the approval owners belong to Slack's bot.
bool slack_only(Exchange& ex) {
  if (ex.params.at(0) == "slack") return true;
  ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"ok", false}, {"error", "This connector has no allow-list."}});
  return false;
}

// Shared by the people and channel searches, with key naming the list in the answer. The first
// path parameter must be a connected Slack workspace; it decides access but not content, as the
// workspaces share the same entries.
void directory_reply(Exchange& ex, const DirectoryEntry* begin, const DirectoryEntry* end, const char* key) {
  if (!find_panel("slack") || ex.params.at(0).empty()) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such workspace");
  const Panel& panel = *find_panel("slack");
  bool known = std::any_of(panel.accounts.begin(), panel.accounts.end(), [&](const Account& a) { return a.id == ex.params.at(0); });
  if (!known) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such workspace");
  std::string q = lower(query_value(ex, "q"));
  Json list = Json::array();
  for (const DirectoryEntry* e = begin; e != end; ++e) {
    // The match is a case-insensitive substring of the name, and an empty query lists everything:
    // "EI" finds "Chen Wei" and "Wang Lei".
    if (!q.empty() && lower(e->name).find(q) == std::string::npos) continue;
    list.push_back(Json{{"id", e->id}, {"name", e->name}, {"detail", e->detail}});
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {key, list}});
}

// Fills out from the body and returns true, or returns false, in which case the caller must stop.
// A missing user_id is answered with a 400 here.
bool person_from(Exchange& ex, Person& out) {
  auto body = json_body(ex);
  if (!body) return false;
  out = {text_of(*body, "user_id"), text_of(*body, "team_id"), text_of(*body, "name")};
  if (out.user_id.empty()) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "user_id is required."}});
    return false;
  }
  // The user id stands in for a missing name, so a list entry has something to show.
  if (out.name.empty()) out.name = out.user_id;
  return true;
}

// An empty team_id matches any team and removes all of the user's entries; otherwise the same user
// in another team stays.
void erase_person(std::vector<Person>& list, const std::string& user_id, const std::string& team_id) {
  std::erase_if(list, [&](const Person& p) { return p.user_id == user_id && (team_id.empty() || p.team_id == team_id); });
}

}  // namespace

// Lists the connectors that can have accounts, connected or not; panel_account_added ignores the
// rest.
bool has_panel(const std::string& connector) {
  return connector == "slack" || connector == "gmail" || connector == "google_calendar" || connector == "hubspot" || connector == "github";
}

// The extra keys depend on the connector alone, so Gmail's filters and HubSpot's fields are
// present even when no account is connected.
Json panel_details(const std::string& connector) {
  Json out = Json::object();
  const Panel* panel = find_panel(connector);
  out["accounts"] = panel ? accounts_json(*panel) : Json::array();
  if (connector == "gmail") out["filters"] = panels().gmail_filters;
  if (connector == "hubspot") {
    Json fields = Json::array();
    for (const DirectoryEntry& f : kHubspotFields) fields.push_back(Json{{"key", f.id}, {"label", f.name}});
    out["hideable_fields"] = fields;
    // Copied out of the set, so the keys arrive sorted rather than in the order they were sent.
    out["hidden_fields"] = Json(std::vector<std::string>(panels().hidden_fields.begin(), panels().hidden_fields.end()));
  }
  return out;
}

// Invents an account for a completed sign-in. The number is shared between connectors: a first
// Slack sign-in gives "T0APP1", and a Gmail one after it gives "gma-2", not "gma-1".
void panel_account_added(const std::string& connector) {
  if (!has_panel(connector)) return;
  std::string n = std::to_string(++panels().signed_in);
  Account account;
  if (connector == "slack") account = {"T0APP" + n, "Lanhe TV workspace " + n, "lanhe-" + n + ".slack.com"};
  else if (connector == "hubspot") account = {"portal-4410" + n, "Advertising sales portal " + n, "Portal 4410" + n};
  else if (connector == "github") account = {"inst-" + n, "lanhe-tv-" + n, "3 repositories"};
  else account = {connector.substr(0, 3) + "-" + n, "editor" + n + "@lanhe-tv.example", ""};
  // operator[] creates the panel for a first account, and the push right after keeps it from
  // staying empty.
  Panel& panel = panels().by_connector[connector];
  panel.accounts.push_back(account);
  // Only a new panel has no default yet, so later sign-ins do not take the role over.
  if (panel.default_id.empty()) panel.default_id = account.id;
  record_connection(connector, panel.accounts.front().label);
}

// Drops the accounts without calling forget_connection, so the connection list is left to the
// caller. Filters, hidden fields and people lists survive.
void panel_forget(const std::string& connector) { panels().by_connector.erase(connector); }

// The people lists are not tied to the panel, so they are returned even when "connected" is false
// and "workspaces" is empty.
void slack_status(Exchange& ex) {
  Panels& p = panels();
  const Panel* panel = find_panel("slack");
  Json workspaces = Json::array();
  if (panel) {
    for (const Account& a : panel->accounts) {
      // T0NEWS alone has a sample subscription; other workspaces get an empty array, so the key is
      // present in each entry.
      Json subscriptions = a.id == "T0NEWS"
                               ? Json::array({Json{{"channel_id", "C02RUN"}, {"channel_name", "rundown"},
                                                   {"session_id", "session-evening-news"}, {"session_title", "Evening news rundown"}}})
                               : Json::array();
      workspaces.push_back(Json{{"id", a.id}, {"name", a.label}, {"domain", a.detail}, {"default", a.id == panel->default_id},
                                {"bot_connected", true}, {"subscriptions", subscriptions}});
    }
  }
  Json allowed = Json::array();
  for (const Person& person : p.allowed) allowed.push_back(person_json(person));
  Json unknown = Json::array();
  for (const UnknownSender& u : p.unknown) {
    Json entry = person_json(u.sender);
    entry["id"] = u.id;
    entry["text"] = u.text;
    entry["received_at"] = u.received_at;
    unknown.push_back(entry);
  }
  Json owners = Json::array();
  for (const Person& person : p.owners) owners.push_back(Json{{"user_id", person.user_id}, {"name", person.name}});
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"connected", panel != nullptr}, {"workspaces", workspaces}, {"allowed", allowed},
                                     {"unknown_senders", unknown}, {"approval_owners", owners}});
}

// A workspace app's own tokens: a bot token ("xoxb-") and an app-level token ("xapp-").
void slack_manual_connect(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const Json fields = body->contains("fields") && (*body)["fields"].is_object() ? (*body)["fields"] : Json::object();
  std::string bot = text_of(fields, "bot_token");
  std::string app = text_of(fields, "app_token");
  // rfind with position 0 is a starts-with test. Both prefixes are 5 characters long, so the
  // minimum of 15 asks for at least 10 more: "xoxb-123" is refused.
  if (bot.rfind("xoxb-", 0) != 0 || bot.size() < 15 || app.rfind("xapp-", 0) != 0 || app.size() < 15) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "Enter the bot token (xoxb-…) and the app token (xapp-…) of the workspace app."}});
    return;
  }
  // Neither token is passed on; the new workspace gets generated values.
  panel_account_added("slack");
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void slack_workspace_disconnect(Exchange& ex) { change_account(ex, "slack", ex.params.at(0), true); }
void slack_directory(Exchange& ex) { directory_reply(ex, std::begin(kPeople), std::end(kPeople), "people"); }
void slack_channels(Exchange& ex) { directory_reply(ex, std::begin(kChannels), std::end(kChannels), "channels"); }

void slack_owner_add(Exchange& ex) {
  Person person;
  if (!person_from(ex, person)) return;
  // Owners are matched by user alone, so removing first keeps one entry per user, and adding again
  // updates the name.
  erase_person(panels().owners, person.user_id, "");
  panels().owners.push_back(person);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void slack_owner_remove(Exchange& ex) {
  Person person;
  if (!person_from(ex, person)) return;
  erase_person(panels().owners, person.user_id, "");
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void connector_account_default(Exchange& ex) { change_account(ex, ex.params.at(0), ex.params.at(1), false); }
void connector_account_disconnect(Exchange& ex) { change_account(ex, ex.params.at(0), ex.params.at(1), true); }

void connector_allow(Exchange& ex) {
  Person person;
  // The connector test runs first and short-circuits, so a request for another connector gets one
  // 404 and its body is not read.
  if (!slack_only(ex) || !person_from(ex, person)) return;
  // Replaces rather than duplicates. With no team_id this also clears the user's entries for
  // single teams, leaving the one entry without a team.
  erase_person(panels().allowed, person.user_id, person.team_id);
  panels().allowed.push_back(person);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void connector_disallow(Exchange& ex) {
  Person person;
  if (!slack_only(ex) || !person_from(ex, person)) return;
  erase_person(panels().allowed, person.user_id, person.team_id);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

// "allow" lets the sender in and keeps the message for the bot; "ignore" drops the message.
void connector_unauthorized(Exchange& ex) {
  if (!slack_only(ex)) return;
  auto body = json_body(ex);
  if (!body) return;
  std::string action = text_of(*body, "action");
  if (action != "allow" && action != "ignore") {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "action must be allow or ignore"}});
    return;
  }
  auto& unknown = panels().unknown;
  auto it = std::find_if(unknown.begin(), unknown.end(), [&](const UnknownSender& u) { return u.id == ex.params.at(1); });
  if (it == unknown.end()) {
    ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"ok", false}, {"error", "No such message."}});
    return;
  }
  if (action == "allow") {
    // Clears an earlier entry for the same person and team, so allowing two messages from one
    // sender lists them once.
    erase_person(panels().allowed, it->sender.user_id, it->sender.team_id);
    panels().allowed.push_back(it->sender);
  }
  // Both actions take the entry off the list, so a repeated answer gets the 404 above. This comes
  // last because erasing invalidates the iterator that the allow branch reads.
  unknown.erase(it);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

// {"filters": [{"field": "from" | "subject" | "label", "value": text}]}
void gmail_filters(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const Json filters = body->contains("filters") ? (*body)["filters"] : Json();
  // A missing "filters" key becomes null and fails here. An empty array passes and clears the
  // filters.
  bool valid = filters.is_array() && filters.size() <= 50;
  // Falls back to an empty array when the check failed, so the loop does not walk a value of the
  // wrong type.
  for (const Json& f : valid ? filters : Json::array()) {
    std::string field = text_of(f, "field");
    std::string value = text_of(f, "value");
    // One bad filter makes the whole request invalid, since valid never turns true again; values
    // may be 1 to 200 bytes long.
    valid = valid && (field == "from" || field == "subject" || field == "label") && !value.empty() && value.size() <= 200;
  }
  if (!valid) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "Each filter needs a field (from, subject or label) and a value."}});
    return;
  }
  panels().gmail_filters = filters;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"filters", filters}});
}

// Reuses the generic account fields under GitHub's names: the label is the installation's account
// and the detail its repository text.
void github_status(Exchange& ex) {
  const Panel* panel = find_panel("github");
  Json installations = Json::array();
  if (panel) {
    for (const Account& a : panel->accounts) installations.push_back(Json{{"id", a.id}, {"account", a.label}, {"repositories", a.detail}});
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"connected", panel != nullptr}, {"installations", installations}});
}

void github_installation_disconnect(Exchange& ex) { change_account(ex, "github", ex.params.at(0), true); }
void hubspot_portal_default(Exchange& ex) { change_account(ex, "hubspot", ex.params.at(0), false); }
void hubspot_portal_disconnect(Exchange& ex) { change_account(ex, "hubspot", ex.params.at(0), true); }

// Replaces the whole selection instead of adding to it, so an empty list shows all the fields
// again.
void hubspot_hidden_fields(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const Json fields = body->contains("hidden_fields") ? (*body)["hidden_fields"] : Json();
  // Collected aside and moved in after the check, so a list with one unknown key leaves the
  // current selection alone.
  std::set<std::string> next;
  bool valid = fields.is_array();
  for (const Json& f : valid ? fields : Json::array()) {
    // The type test comes first because get<std::string>() throws on a value that is not a string.
    bool known = f.is_string() && std::any_of(std::begin(kHubspotFields), std::end(kHubspotFields),
                                              [&](const DirectoryEntry& e) { return f.get<std::string>() == e.id; });
    valid = valid && known;
    if (known) next.insert(f.get<std::string>());
  }
  if (!valid) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "hidden_fields must list known HubSpot fields."}});
    return;
  }
  panels().hidden_fields = std::move(next);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

}  // namespace standin::page
