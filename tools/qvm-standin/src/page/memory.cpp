/*
 * Answers the page's requests to list, change, delete and clear remembered facts, and to read or
 * save two switches. The handlers share one in-process object, so changes last until the process
 * ends and the seeded facts return with the next start. A handler that names a fact first passes
 * its id through known(), which sends the 404 itself, so on false the caller must return without
 * replying again. New values are checked in full before they are stored.
 */
#include "page/memory.hpp"

#include <map>
#include <string>

#include "page/page_api.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

struct Memory {
  std::map<std::string, std::string> facts{
      {"mem-1", "Prefers rundowns as a table with the slot length in the last column."},
      {"mem-2", "Signs mail to the newsroom as \"Desk editor, Lanhe TV\"."},
      {"mem-3", "The evening news goes on air at 19:00 Beijing time."},
  };
  bool enabled = true;
  bool auto_remember = true;
};

// Built on the first call. It has no lock, so its users must stay on one thread.
Memory& memory() {
  static Memory instance;
  return instance;
}

// Compared with size(), so it counts bytes, and it is inclusive: 2000 passes, 2001 is refused.
constexpr std::size_t kLongestFact = 2000;

bool known(Exchange& ex) {
  if (memory().facts.count(ex.params.at(0)) != 0) return true;
  ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"ok", false}, {"error", "No such memory."}});
  return false;
}

Json settings_json() { return Json{{"ok", true}, {"enabled", memory().enabled}, {"auto_remember", memory().auto_remember}}; }

}  // namespace

void memory_list(Exchange& ex) {
  Json list = Json::array();
  for (const auto& [id, content] : memory().facts) list.push_back(Json{{"id", id}, {"content", content}});
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"memory", list}});
}

void memory_edit(Exchange& ex) {
  if (!known(ex)) return;
  auto body = json_body(ex);
  if (!body) return;
  const Json content = body->contains("content") ? (*body)["content"] : Json();
  // is_string() must be tested first, because get<std::string>() throws on any other type. A text
  // of spaces, tabs and line breaks alone counts as empty.
  if (!content.is_string() || content.get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos ||
      content.get<std::string>().size() > kLongestFact) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "A memory needs 1 to 2000 characters."}});
    return;
  }
  // known() has proved that the id exists, so operator[] overwrites here and never adds a fact.
  // The text is stored untrimmed.
  memory().facts[ex.params.at(0)] = content.get<std::string>();
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"memory", Json{{"id", ex.params.at(0)}, {"content", content}}}});
}

void memory_delete(Exchange& ex) {
  if (!known(ex)) return;
  memory().facts.erase(ex.params.at(0));
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void memory_forget_all(Exchange& ex) {
  // Clears the facts only; both switches keep their values.
  memory().facts.clear();
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void memory_settings(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, settings_json()); }

// {"enabled": bool, "auto_remember": bool}; both are required so a partial answer never half-saves.
void memory_settings_save(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  for (const char* key : {"enabled", "auto_remember"}) {
    if (!body->contains(key) || !(*body)[key].is_boolean()) {
      ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", std::string(key) + " must be true or false"}});
      return;
    }
  }
  // The loop above proved both values to be booleans, so neither get<bool>() can throw and leave
  // just one switch changed.
  memory().enabled = (*body)["enabled"].get<bool>();
  memory().auto_remember = (*body)["auto_remember"].get<bool>();
  ex.reply_json(SOUP_STATUS_OK, settings_json());
}

}  // namespace standin::page
