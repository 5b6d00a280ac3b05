/*
 * Installs, edits and deletes personas, and merges them into the list the page shows. Installed
 * details and later edits are kept in two separate maps by id, so built-in personas can be edited
 * without being stored here and an installed one keeps its original details. Edits are laid over
 * an entry only when it is read. Both maps live in memory and are gone when the process ends.
 */
#include "page/persona_library.hpp"

#include <map>
#include <string>

#include "page/page_api.hpp"
#include "page/preferences.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

struct Library {
  std::map<std::string, Json> installed;
  std::map<std::string, Json> edits;
};

Library& library() {
  static Library instance;
  return instance;
}

// Accepts 1 to 40 characters: "news-1" passes, while "News", "my_id" and an id of 41 characters
// fail.
bool valid_id(const std::string& id) {
  return !id.empty() && id.size() <= 40 && id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
}

// Absent (when not required) or a text of at most `longest` characters, not empty when required.
bool text_ok(const Json& object, const char* key, std::size_t longest, bool required) {
  if (!object.contains(key)) return !required;
  const Json& v = object[key];
  // The type is tested first, because get<std::string>() throws on anything but text.
  return v.is_string() && (!required || !v.get<std::string>().empty()) && v.get<std::string>().size() <= longest;
}

bool texts_ok(const Json& object, bool name_required) {
  return text_ok(object, "name", 60, name_required) && text_ok(object, "tagline", 120, false) && text_ok(object, "description", 2000, false);
}

void refuse(Exchange& ex, unsigned status, const char* message) {
  ex.reply_json(status, Json{{"ok", false}, {"error", message}});
}

}  // namespace

// The pointer stays valid when other personas are installed or deleted, but not once this one is
// deleted.
const Json* installed_persona(const std::string& id) {
  auto found = library().installed.find(id);
  return found == library().installed.end() ? nullptr : &found->second;
}

// Overwrites just the keys that were saved; without edits the entry is left as it is.
void apply_persona_edits(const std::string& id, Json& entry) {
  auto found = library().edits.find(id);
  if (found != library().edits.end()) entry.update(found->second);
}

void add_installed_personas(Json& list) {
  // Covers the entries the caller has already put in the list; installed ones get their edits
  // below, before they are appended.
  for (Json& entry : list) apply_persona_edits(entry.value("id", ""), entry);
  for (const auto& [id, bundle] : library().installed) {
    // The name can be read without a test because persona_install() stores one for each persona.
    // It stores no family, so "office" is used.
    Json entry{{"id", id}, {"name", bundle["name"]}, {"family", bundle.value("family", "office")}, {"needs_workspace", false}, {"installed", true}};
    apply_persona_edits(id, entry);
    list.push_back(entry);
  }
}

// {"bundle": {"id", "name", "tagline"?, "description"?, "tools"? [text]}}
void persona_install(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const Json bundle = body->contains("bundle") && (*body)["bundle"].is_object() ? (*body)["bundle"] : Json();
  // A missing or malformed bundle ends up as an empty id, which valid_id() refuses, so one reply
  // covers these cases too.
  std::string id = bundle.is_object() && bundle.contains("id") && bundle["id"].is_string() ? bundle["id"].get<std::string>() : "";
  bool tools_ok = !bundle.is_object() || !bundle.contains("tools") || bundle["tools"].is_array();
  if (!valid_id(id) || !texts_ok(bundle, true) || !tools_ok) {
    return refuse(ex, SOUP_STATUS_BAD_REQUEST, "The persona bundle needs an id (a-z, 0-9, -) and a name of at most 60 characters.");
  }
  // Keeps built-in ids out of the installed map and stops a second install from overwriting the
  // first.
  if (is_builtin_persona(id) || installed_persona(id)) return refuse(ex, SOUP_STATUS_CONFLICT, "A persona with this id is already installed.");
  // Only the fields named here are kept; anything else in the bundle is dropped.
  Json details{{"id", id}, {"name", bundle["name"]}, {"tagline", bundle.value("tagline", "")}, {"enabled", true},
               {"description", bundle.value("description", "")}, {"tools", bundle.value("tools", Json::array())},
               {"recommends", Json::array()}, {"default_connections", Json::array()}, {"recommended_models", Json::array({"kelvanto-standard"})},
               {"default_mode", "ask"}, {"workspace", "Own folder per conversation"}, {"installed", true}};
  library().installed[id] = details;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"persona", details}});
}

// {"name"?, "tagline"?, "description"?}
void persona_save(Exchange& ex) {
  const std::string& id = ex.params.at(0);
  if (!is_builtin_persona(id) && !installed_persona(id)) return refuse(ex, SOUP_STATUS_NOT_FOUND, "No such persona.");
  auto body = json_body(ex);
  if (!body) return;
  // texts_ok() lets an empty name pass when none is required, so it is refused here. The order
  // matters: by then a name that is present is known to be text.
  if (!texts_ok(*body, false) || (body->contains("name") && (*body)["name"].get<std::string>().empty())) {
    return refuse(ex, SOUP_STATUS_BAD_REQUEST, "A persona needs a name of at most 60 characters.");
  }
  // Adds a null entry on the first edit, which the next line turns into an object. This comes
  // after the checks, so a refused save leaves nothing behind.
  Json& edit = library().edits[id];
  if (edit.is_null()) edit = Json::object();
  for (const char* key : {"name", "tagline", "description"}) {
    // Absent keys keep their earlier edits: saving a name and later a tagline keeps both.
    if (body->contains(key)) edit[key] = (*body)[key];
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void persona_delete(Exchange& ex) {
  const std::string& id = ex.params.at(0);
  if (is_builtin_persona(id)) return refuse(ex, SOUP_STATUS_FORBIDDEN, "Built-in personas cannot be deleted.");
  if (library().installed.erase(id) == 0) return refuse(ex, SOUP_STATUS_NOT_FOUND, "No such persona.");
  // Without this, a persona installed later under the same id would take on the old edits.
  library().edits.erase(id);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

}  // namespace standin::page
