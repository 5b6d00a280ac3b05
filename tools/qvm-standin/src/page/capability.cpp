/*
 * Serves fixed tables for the member policy and the skill list, and small status endpoints around
 * one shared in-memory Connections object. The configure, connect, permission and settings
 * handlers change its fields; the status, test and health handlers turn those fields into answers
 * without contacting an outside service. A change made by one request therefore shows in the next
 * status answer, and a restart brings back the starting values. Handlers that take a body stop at
 * once when json_body yields none.
 */
#include "page/capability.hpp"

#include <map>
#include <string>

#include "page/page_api.hpp"
#include "page/skill_library.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// Connection states live in memory for the service's lifetime. The lease password is taken and
// dropped: the development service keeps no credential, it only remembers that one was given.
struct Connections {
  // Stands for both "configured" and "connected" in the lease answers, since no login is tried.
  bool lease_configured = false;
  // One flag covers accessibility and screen recording, so the two are given together and cannot
  // differ.
  bool computer_permitted = false;
  // Separate from the permission: turning Computer Use off and on again keeps a permission already
  // given.
  bool computer_enabled = true;
  // A session has at most one account, and a missing key means not connected.
  std::map<std::string, std::string> dingtalk;  // session id -> account
};

// Built on first use and handed out by reference, so what one handler writes the next one reads.
Connections& connections() {
  static Connections instance;
  return instance;
}

// Builds one catalog entry. The prompt uses the title rather than the name and ends in a colon and
// a space, so the user's text can follow directly: the title "Meeting notes" gives "Use the
// Meeting notes skill: ".
Json skill(const char* name, const char* title, const char* category, const char* description) {
  return Json{{"name", name}, {"title", title}, {"category", category}, {"description", description},
              {"default_prompt", std::string("Use the ") + title + " skill: "}};
}

}  // namespace

// The lists are fixed and do not depend on the connection states, so a connector assigned here can
// still report itself as not connected. "unassigned-skill" from the catalog in skills() is absent,
// which gives the page a skill the member does not have.
Json demo_member_policy() {
  return Json{
      {"skills", Json::array({"skill.proofreading", "skill.presentation", "meeting-notes", "bresko-lease", "computer-use",
                              "test-design", "release-check", "business-report", "copywriting", "contract-approval-management",
                              "kelv-contract-drafting", "outlook-mail-calendar", "kelv-contract-management"})},
      {"connectors", Json::array({"media-studio", "marketing-content", "connector.computer", "bresko-lease-approval",
                                  "connector.contract", "enterprise-mail", "hr-office", "tencent-mail", "outlook"})},
      {"workflows", Json::array({"workflow.document-proofreading", "presentation-production", "meeting-follow-up",
                                 "bresko-lease-entry", "office-quick-demo", "test-case-design", "product-release-readiness",
                                 "weekly-business-summary", "kelv-contract-workflow", "dingtalk-contract-approval",
                                 "image-creative-brief", "website-production", "contract-risk-review", "recruiting-analysis"})},
      {"approval_required", Json::array({"command_execution", "external_sending"})},
  };
}

void skills(Exchange& ex) {
  // The managed view sends its own reply, so the handler must leave here or a second one would
  // follow.
  if (query_value(ex, "view") == "managed") return managed_skills(ex);
  Json list = Json::array({
      skill("proofreading", "Proofreading", "Editorial", "Checks spelling, terms and the station's house style."),
      skill("presentation", "Presentations", "Office", "Builds slide decks in the station theme."),
      skill("meeting-notes", "Meeting notes", "Office", "Turns notes into decisions and action items."),
      skill("copywriting", "Copywriting", "Editorial", "Writes promotional copy for programmes and campaigns."),
      skill("business-report", "Business reports", "Management", "Summarises figures into a management report."),
      skill("test-design", "Test design", "Engineering", "Designs test cases from a requirement."),
      skill("release-check", "Release checks", "Engineering", "Checks release notes, tests and sign-offs."),
      skill("outlook-mail-calendar", "Outlook mail and calendar", "Office", "Reads Outlook mail and meetings."),
      skill("unassigned-skill", "Unassigned skill", "Office", "Not assigned to the demo member."),
  });
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"skills", list}});
}

// Configured but not connected: "Connection required".
void contract_status(Exchange& ex) {
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"configured", true}, {"connected", false}});
}

// Reports one flag under both keys, so "configured" without "connected" cannot occur for the lease
// connector, unlike in contract_status.
void lease_status(Exchange& ex) {
  bool configured = connections().lease_configured;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"configured", configured}, {"connected", configured}});
}

void lease_configure(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  // Points into the parsed body, or is null when "fields" is missing or not an object; filled()
  // tests for null first, so such a request ends in the 400 below instead of a crash.
  const Json* fields = body->contains("fields") && (*body)["fields"].is_object() ? &(*body)["fields"] : nullptr;
  // A value counts when it is a non-empty string; a number is refused, while a single space
  // passes.
  auto filled = [&](const char* key) { return fields && fields->contains(key) && (*fields)[key].is_string() && !(*fields)[key].get<std::string>().empty(); };
  if (!filled("address") || !filled("account") || !filled("password")) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "address, account and password are required"}});
    return;
  }
  // Reached with all three values present. A refused request leaves an earlier configuration as it
  // was.
  connections().lease_configured = true;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"configured", true}});
}

// The HTTP status is 200 either way, so the caller has to read "ok" to learn the result.
void lease_test(Exchange& ex) {
  bool configured = connections().lease_configured;
  ex.reply_json(SOUP_STATUS_OK, configured ? Json{{"ok", true}} : Json{{"ok", false}, {"error", "not configured"}});
}

// Clearing the flag twice is harmless: the answer is the same when nothing was configured.
void lease_disconnect(Exchange& ex) {
  connections().lease_configured = false;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"configured", false}});
}

void recruiting_status(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"logged_in", false}}); }

// Missing permissions until the page asks for them: "Permissions required", then ready.
void computer_status(Exchange& ex) {
  const Connections& c = connections();
  // "disabled" is tested first and hides the permission state: turned off with permissions given
  // still reads "disabled". computer_health uses the same order, so both endpoints agree.
  const char* availability = !c.computer_enabled ? "disabled" : c.computer_permitted ? "ready" : "missing_permissions";
  ex.reply_json(SOUP_STATUS_OK, Json{{"assigned", true}, {"supported", true}, {"availability", availability}, {"provider", "standin"},
                                     {"permissions", Json{{"accessibility", c.computer_permitted}, {"screen_recording", c.computer_permitted}}}});
}

// A check of what Computer Use needs right now: turned on and both permissions given.
void computer_health(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const Connections& c = connections();
  const char* availability = !c.computer_enabled ? "disabled" : c.computer_permitted ? "ready" : "missing_permissions";
  // "ok" needs both flags, which matches the "ready" case of the availability above.
  Json answer{{"ok", c.computer_enabled && c.computer_permitted}, {"availability", availability},
              {"checks", Json{{"enabled", c.computer_enabled}, {"accessibility", c.computer_permitted}, {"screen_recording", c.computer_permitted}}}};
  // "error" is added just when "ok" is false, and names one cause: with Computer Use off and
  // permissions missing, the page first hears that it is turned off.
  if (!c.computer_enabled) answer["error"] = "Computer Use is turned off.";
  else if (!c.computer_permitted) answer["error"] = "Accessibility and screen recording permissions are missing.";
  ex.reply_json(SOUP_STATUS_OK, answer);
}

// Grants both permissions whatever the body holds. No handler here takes them back, so
// "missing_permissions" does not return until the service restarts.
void computer_permission(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  connections().computer_permitted = true;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void computer_settings(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  // Only a JSON boolean is accepted; the string "true" or the number 1 gets a 400 and the setting
  // stays unchanged.
  if (!body->contains("enabled") || !(*body)["enabled"].is_boolean()) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "enabled must be true or false");
    return;
  }
  connections().computer_enabled = (*body)["enabled"].get<bool>();
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

// The state is looked up per session, so connecting in one session leaves the others unconnected.
// The lookup uses find because operator[] would add an empty account and make the session look
// connected.
void dingtalk_connection(Exchange& ex) {
  std::string session = query_value(ex, "sessionId");
  auto& map = connections().dingtalk;
  auto found = map.find(session);
  if (found == map.end()) {
    ex.reply_json(SOUP_STATUS_OK, Json{{"connected", false}});
    return;
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"connected", true}, {"id", "dt-1"}, {"account", found->second}});
}

void dingtalk_connect(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  if (!body->contains("sessionId") || !(*body)["sessionId"].is_string()) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "sessionId is required");
    return;
  }
  // Anything but a literal true, including a missing key, selects the usual account.
  bool fresh = body->contains("newAccount") && (*body)["newAccount"] == true;
  // Assigning replaces the session's earlier account, so connecting again with "newAccount"
  // switches accounts without a logout.
  connections().dingtalk[(*body)["sessionId"].get<std::string>()] = fresh ? "second.editor@lanhe-tv.example" : "editor@lanhe-tv.example";
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

// Succeeds even when the session was not connected or no usable "sessionId" was sent, as erasing
// an unknown key does nothing.
void dingtalk_logout(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  if (body->contains("sessionId") && (*body)["sessionId"].is_string()) connections().dingtalk.erase((*body)["sessionId"].get<std::string>());
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

}  // namespace standin::page
