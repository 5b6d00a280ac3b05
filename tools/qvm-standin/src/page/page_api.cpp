/*
 * Answers the page's account, settings, session, persona and workspace requests, and holds small
 * helpers for reading requests and making ids and times. Handlers reach the one PageState of the
 * process through st(), check the request, change the state and reply with JSON. A check that
 * fails sends its own error reply and returns at once, so each request is answered once. Sessions
 * draw on other modules as well: whether a round is running, which channels are subscribed and
 * which recordings belong to them.
 */
#include "page/page_api.hpp"

#include <algorithm>
#include <filesystem>

#include "kelvanto/core/fs.hpp"

#include "page/agent.hpp"
#include "page/page_state.hpp"
#include "page/persona_library.hpp"
#include "page/preferences.hpp"
#include "page/recordings.hpp"
#include "page/unattended.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// The home matters only on the first call, which builds the state; later calls return that same
// object.
PageState& st(Exchange& ex) { return state(ex.service.home); }

Json ok() { return Json{{"ok", true}}; }

}  // namespace

std::string query_value(Exchange& ex, const char* key) {
  GUri* uri = soup_server_message_get_uri(ex.msg);
  // The query is null when the address has no "?" part, and the result is then empty, just as for
  // a missing key. Callers cannot tell an absent parameter from an empty one.
  const char* query = uri ? g_uri_get_query(uri) : nullptr;
  if (!query) return {};
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return {};
  // The value belongs to the table, so it must be copied into `out` before the table is released.
  const char* value = static_cast<const char*>(g_hash_table_lookup(params, key));
  std::string out = value ? value : "";
  g_hash_table_unref(params);
  return out;
}

std::string random_uuid() {
  gchar* text = g_uuid_string_random();
  std::string out = text;
  g_free(text);
  return out;
}

std::string utc_now_text() {
  GDateTime* now = g_date_time_new_now_utc();
  // GLib allocates this text and the date object separately, so each needs its own release once
  // the text is copied.
  gchar* text = g_date_time_format_iso8601(now);
  std::string out = text;
  g_free(text);
  g_date_time_unref(now);
  return out;
}

std::optional<Json> json_body(Exchange& ex) {
  // The last argument turns exceptions off: broken JSON gives a discarded value, which is not an
  // object. One test therefore refuses broken text, an empty body, arrays and plain values alike.
  Json parsed = Json::parse(ex.request_body(), nullptr, false);
  if (!parsed.is_object()) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "the body must be a JSON object");
    return std::nullopt;
  }
  return parsed;
}

void account_status(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, st(ex).account_status()); }

void account_login(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  // A missing field reads as an empty text, and check_login() refuses an empty password.
  std::string email = body->value("email", "");
  std::string password = body->value("password", "");
  if (!st(ex).check_login(email, password)) {
    ex.reply_json(SOUP_STATUS_UNAUTHORIZED, Json{{"ok", false}, {"error", "The email or password is not correct."}});
    return;
  }
  st(ex).set_signed_in(true);
  ex.reply_json(SOUP_STATUS_OK, ok());
}

void account_logout(Exchange& ex) {
  st(ex).set_signed_in(false);
  ex.reply_json(SOUP_STATUS_OK, ok());
}

// The development service has no policy revisions: the page then refreshes every 10 minutes.
void policy_changes(Exchange& ex) {
  ex.reply_error(SOUP_STATUS_NOT_FOUND, "policy changes are not offered by the development service");
}

void settings(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, st(ex).settings()); }

void settings_locale(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string locale = body->value("locale", "");
  // The match is exact, so "en" or "zh-cn" is refused and the stored locale stays as it was.
  if (locale != "en-US" && locale != "zh-CN") {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "locale must be \"en-US\" or \"zh-CN\"");
    return;
  }
  st(ex).locale = locale;
  ex.reply_json(SOUP_STATUS_OK, ok());
}

void sessions(Exchange& ex) {
  // Pointers avoid copying whole message histories. They stay valid because nothing is added to or
  // erased from the session map while this handler runs.
  std::vector<const Session*> listed;
  for (const auto& [id, s] : st(ex).sessions()) {
    // PageState::session() creates an entry on first use, so a session can exist before it has a
    // message; it is listed only once it has one.
    if (!s.messages.empty()) listed.push_back(&s);
  }
  // Newest first. The comparison must stay strict, since std::sort requires that equal times
  // compare false both ways.
  std::sort(listed.begin(), listed.end(), [](const Session* a, const Session* b) { return a->updated_ms > b->updated_ms; });
  Json list = Json::array();
  for (const Session* s : listed) {
    Json one = PageState::summary(*s, session_running(s->id));
    // Replaces the empty list that summary() puts under this key.
    one["subscriptions"] = session_channels(s->id);
    list.push_back(one);
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"sessions", list}});
}

void session_messages(Exchange& ex) {
  Session* s = st(ex).find(ex.params.at(0));
  if (s == nullptr) {
    ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such session");
    return;
  }
  Json list = Json::array();
  ex.reply_json(SOUP_STATUS_OK, Json{{"messages", messages_json(*s)}});
}

void session_patch(Exchange& ex) {
  Session* s = st(ex).find(ex.params.at(0));
  if (s == nullptr) {
    ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such session");
    return;
  }
  auto body = json_body(ex);
  if (!body) return;
  if (auto it = body->find("title"); it != body->end()) {
    if (!it->is_string() || it->get<std::string>().empty()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "title must be a non-empty text");
    s->title = it->get<std::string>().substr(0, 200);
  }
  // A flag that is absent keeps its value; one that is present must be a real boolean, so 1 or
  // "true" is refused.
  for (const char* flag : {"pinned", "archived"}) {
    if (auto it = body->find(flag); it != body->end()) {
      if (!it->is_boolean()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, std::string(flag) + " must be a boolean");
      (std::string_view(flag) == "pinned" ? s->pinned : s->archived) = it->get<bool>();
    }
  }
  // Any accepted patch counts as an update, even an empty object, and so moves the session forward
  // in the list that sessions() sorts.
  s->updated_ms = now_ms();
  ex.reply_json(SOUP_STATUS_OK, ok());
}

void session_delete(Exchange& ex) {
  // This refers to the request's parameter, not to the session's own id, so it is still valid
  // after the session is erased.
  const std::string& id = ex.params.at(0);
  // Must come before the erase, which destroys the Session object and leaves any pointer to it
  // dangling.
  if (session_running(id)) {
    ex.reply_json(SOUP_STATUS_CONFLICT, Json{{"ok", false}, {"code", "SESSION_DELETE_STOP_FAILED"}, {"error", "The task is still running."}});
    return;
  }
  if (!st(ex).erase(id)) {
    ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"ok", false}, {"code", "SESSION_NOT_FOUND"}, {"error", "no such session"}});
    return;
  }
  // Reached only when the session existed and is now gone, so a refused delete keeps the
  // recordings.
  forget_session_recordings(id);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"deleted", true}});
}

void personas(Exchange& ex) {
  Json list = Json::array();
  list.push_back(Json{{"id", "cowork"}, {"name", "Coworker"}, {"family", "office"}, {"needs_workspace", true}});
  list.push_back(Json{{"id", "writer"}, {"name", "News writer"}, {"family", "office"}, {"needs_workspace", false}});
  // Also merges saved edits into the two entries above. It must run before the loop that sets
  // `enabled`, so that installed personas get that flag too.
  add_installed_personas(list);
  for (Json& p : list) p["enabled"] = persona_enabled(ex, p["id"].get<std::string>());
  ex.reply_json(SOUP_STATUS_OK, Json{{"personas", list}});
}

void workspaces_recent(Exchange& ex) {
  Json list = Json::array();
  list.push_back(Json{{"path", st(ex).default_workspace()}});
  ex.reply_json(SOUP_STATUS_OK, Json{{"workspaces", list}});
}

}  // namespace qvm::page
