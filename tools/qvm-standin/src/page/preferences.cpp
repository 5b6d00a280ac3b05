/*
 * Answers the Settings page's requests from memory. A handler parses the request, checks its
 * fields, reads or changes shared state and sends a JSON reply; when json_body or boolean_field
 * reports a failure it returns without a reply of its own. Two stores lie behind the handlers: the
 * Preferences object reached through prefs(), and the PageState of the service's home, which holds
 * the sign-in, context bar, video model and credit reminder. Usage figures and built-in personas
 * come from fixed tables. A persona's details are built in layers: the built-in or installed data,
 * then the enabled flag, then the saved edits, which go last so that they win.
 */
#include "page/preferences.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "page/conversation.hpp"
#include "page/page_api.hpp"
#include "page/page_state.hpp"
#include "page/persona_library.hpp"
#include "plugin.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// What Settings changes lives in memory for the service's lifetime.
struct Preferences {
  bool phone_access = true;
  int pairings = 0;
  // Phone id to display name. Pairing does not add to this map; revoking erases from it by id.
  std::map<std::string, std::string> phones{{"phone-1", "Producer's phone"}};
  std::set<std::string> trusted;
  bool office_installed = false;
  // Persona id to its switch. An id that is absent counts as enabled, so "writer" needs its
  // explicit false to start switched off.
  std::map<std::string, bool> persona_enabled{{"cowork", true}, {"writer", false}};
  // Persona id to connector name to connected flag. The outer keys match the ids in kPersonas, so
  // both built-in personas have defaults to show.
  std::map<std::string, std::map<std::string, bool>> persona_connections{
      {"cowork", {{"slack", true}, {"gmail", false}}},
      {"writer", {{"notion", true}}},
  };
};

// The one instance is built on the first call and shared by later ones, whatever exchange they
// pass. Its trusted set therefore starts with the default workspace of the home seen first.
Preferences& prefs(Exchange& ex) {
  static Preferences instance = [&] {
    Preferences p;
    p.trusted.insert(state(ex.service.home).default_workspace());
    return p;
  }();
  return instance;
}

Json ok() { return Json{{"ok", true}}; }

// Reads a required true/false field into `out`. On a missing key or another type, such as the text
// "true", it sends the 400 itself and leaves `out` alone, so the caller must return without
// replying again.
bool boolean_field(Exchange& ex, const Json& body, const char* key, bool& out) {
  if (!body.contains(key) || !body[key].is_boolean()) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, std::string(key) + " must be true or false");
    return false;
  }
  out = body[key].get<bool>();
  return true;
}

// A missing field and one of another type both come back as an empty string, so callers test for
// empty and need no separate type check.
std::string text_field(const Json& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

// Shared by the status and the switch handlers so both answer the same shape. The phones stay
// listed while phone access is off, because the switch and the pairings are kept apart.
Json device_status(const Preferences& p) {
  Json phones = Json::array();
  for (const auto& [id, name] : p.phones) phones.push_back(Json{{"id", id}, {"name", name}, {"paired_at", "2026-12-01T08:30:00Z"}});
  return Json{{"ok", true}, {"enabled", p.phone_access}, {"paired", phones}, {"fallback_url", "http://127.0.0.1:48620/remote"}};
}

struct PersonaFixture {
  const char* id;
  const char* name;
  const char* tagline;
  const char* description;
};

constexpr PersonaFixture kPersonas[] = {
    {"cowork", "Coworker", "Your everyday office assistant",
     "Drafts documents, answers mail and keeps track of meetings with the station's tools."},
    {"writer", "News writer", "Writes and checks news copy",
     "Turns wire reports and notes into broadcast-ready copy in the station's house style."},
};

// The pointer leads into the constant table and stays valid for the life of the program; null
// means the id is not built in, though it may still be an installed bundle.
const PersonaFixture* find_persona(const std::string& id) {
  for (const PersonaFixture& p : kPersonas) {
    if (id == p.id) return &p;
  }
  return nullptr;
}

}  // namespace

// The service signs the client out after a password change; "keep-signed-in" as the new password
// lets tests see an answer that leaves the account signed in.
void account_password(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  PageState& s = state(ex.service.home);
  std::string current = text_field(*body, "currentPassword");
  std::string next = text_field(*body, "newPassword");
  // The current password is checked first, so a caller who does not know it gets 403 and learns
  // nothing about whether the new one would be accepted.
  if (!s.check_login(s.demo_email(), current)) {
    ex.reply_json(SOUP_STATUS_FORBIDDEN, Json{{"ok", false}, {"error", "The current password is not correct."}});
    return;
  }
  // The length is counted in bytes, so ten is reached sooner with non-ASCII text. The special
  // value tested below has 14 bytes and passes this check.
  if (next.size() < 10 || next == current) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "The new password must have at least 10 characters and differ from the current one."}});
    return;
  }
  if (next == "keep-signed-in") {
    ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"signed_in", true}});
    return;
  }
  s.set_signed_in(false);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"signed_in", false}, {"account", nullptr}, {"local_user_id", nullptr}});
}

void connection_status(Exchange& ex) {
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"connected", state(ex.service.home).signed_in()}});
}

void device_link_status(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, device_status(prefs(ex))); }

void device_link_enabled(Exchange& ex) {
  auto body = json_body(ex);
  bool enabled = false;
  // The short circuit matters: boolean_field may dereference the body only once it is known to
  // exist.
  if (!body || !boolean_field(ex, *body, "enabled", enabled)) return;
  prefs(ex).phone_access = enabled;
  ex.reply_json(SOUP_STATUS_OK, device_status(prefs(ex)));
}

void device_link_pairing(Exchange& ex) {
  Preferences& p = prefs(ex);
  // Asking for a code also switches phone access on, even if it was switched off before.
  p.phone_access = true;
  ++p.pairings;
  // The counter is raised first, so the first code is 482900 + 1, "KLV-482901", and each later
  // request gets the next number. The same code is repeated in the pairing URL.
  std::string code = "KLV-" + std::to_string(482900 + p.pairings);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"code", code}, {"pairing_url", "kelvanto://pair?code=" + code}, {"expires_in", 300}});
}

void device_link_revoke(Exchange& ex) {
  // erase gives the number of entries removed; zero means an unknown id, so revoking the same
  // phone twice answers 404 the second time.
  if (prefs(ex).phones.erase(ex.params.at(0)) == 0) {
    ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such phone");
    return;
  }
  ex.reply_json(SOUP_STATUS_OK, ok());
}

void trusted_workspaces(Exchange& ex) {
  Json list = Json::array();
  for (const std::string& path : prefs(ex).trusted) list.push_back(Json{{"path", path}, {"trusted_at", "2026-12-10T02:15:00Z"}});
  ex.reply_json(SOUP_STATUS_OK, Json{{"workspaces", list}});
}

void workspace_trust(Exchange& ex) {
  auto body = json_body(ex);
  bool trusted = false;
  if (!body || !boolean_field(ex, *body, "trusted", trusted)) return;
  std::string path = text_field(*body, "path");
  if (path.empty()) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "path is required");
    return;
  }
  // The paths form a set, so trusting a path twice keeps one entry, and withdrawing trust from an
  // unlisted path still succeeds. Paths are compared as plain text: "/a" and "/a/" are two
  // entries.
  if (trusted) prefs(ex).trusted.insert(path);
  else prefs(ex).trusted.erase(path);
  ex.reply_json(SOUP_STATUS_OK, ok());
}

void context_bar(Exchange& ex) {
  auto body = json_body(ex);
  bool shown = false;
  if (!body || !boolean_field(ex, *body, "context_bar", shown)) return;
  state(ex.service.home).context_bar = shown;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"context_bar", shown}});
}

// Only an absolute path to an existing folder is accepted; the service never creates it.
void scratch_base(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::filesystem::path path = text_field(*body, "path");
  std::error_code ec;
  // A missing path arrives as an empty one, which is not absolute and gets the same answer. The
  // error_code overload turns a file system error into false, where the other overload would
  // throw.
  if (!path.is_absolute() || !std::filesystem::is_directory(path, ec)) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "The folder does not exist."}});
    return;
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"scratch_base", path.string()}});
}

void default_video_model(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string model = text_field(*body, "model");
  bool known = false;
  // The settings are held in a named object so that the list outlives the loop over it. Taking the
  // choices from settings() keeps this check in line with the list found there.
  const Json settings = state(ex.service.home).settings();
  for (const Json& m : settings["video_models"]) known = known || m.value("id", "") == model;
  if (!known) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "Unknown video model."}});
    return;
  }
  state(ex.service.home).default_video_model = model;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"default_video_model", model}});
}

// {"mode": "never" | "always" | "threshold", "threshold": whole credits, at least 1 for "threshold"}
void credit_reminder(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string mode = text_field(*body, "mode");
  // An absent threshold counts as 0. That suits "never" and "always", but fails for "threshold",
  // whose minimum is 1.
  const Json threshold = body->contains("threshold") ? (*body)["threshold"] : Json(0);
  // The integer test must come before the get calls, which expect a number. {"mode": "threshold"}
  // alone gives 0 >= 1 and is refused, {"mode": "always"} gives 0 >= 0 and passes, and 2.5 or "20"
  // is refused in any mode.
  bool valid = (mode == "never" || mode == "always" || mode == "threshold") && threshold.is_number_integer() &&
               threshold.get<long long>() >= (mode == "threshold" ? 1 : 0) && threshold.get<long long>() <= 100000000;
  if (!valid) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "Choose when to remind, and a whole amount of credits for a threshold."}});
    return;
  }
  // The threshold is kept in every mode, so a value sent along with "never" is stored and returned
  // too.
  Json reminder{{"mode", mode}, {"threshold", threshold}};
  state(ex.service.home).credit_reminder = reminder;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"credit_reminder", reminder}});
}

// The account's model calls, one record per task, model and day, in Asia/Shanghai days from
// 2026-12-01: three named tasks and a daily bulletin for every day of December, so the task list
// needs more than one page.
struct UsageRecord {
  std::string task_id;
  std::string title;
  std::string model;
  std::string model_type;
  // Seconds since the Unix epoch, the unit that the start and end of a usage query are compared
  // with.
  std::int64_t at;
  int calls;
};

// Built once and handed out by reference. The records hold 34 tasks, three named and 31 bulletins,
// with 427 calls in total: 214 + 6 + 96 + 18 + 31 * 3.
const std::vector<UsageRecord>& usage_records() {
  static const std::vector<UsageRecord> records = [] {
    constexpr std::int64_t kDecember1 = 1796054400;  // 2026-12-01T00:00:00+08:00
    constexpr std::int64_t kDay = 86400;
    std::vector<UsageRecord> r{
        {"session-evening-news", "Evening news rundown", "kelvanto-standard", "text", kDecember1 + 2 * kDay + 3600, 214},
        {"session-evening-news", "Evening news rundown", "kelvanto-video-std", "video", kDecember1 + 2 * kDay + 7200, 6},
        {"session-weekly-ratings", "Weekly ratings review", "kelvanto-fast", "text", kDecember1 + 9 * kDay + 3600, 96},
        {"session-poster", "Festival poster", "kelvanto-image", "image", kDecember1 + 12 * kDay + 3600, 18},
    };
    for (int day = 0; day < 31; ++day) {
      // Day 0 is 1 December, so the id and title use day + 1. The last record, day 30, is "Daily
      // bulletin 31" at 08:00 on 31 December.
      r.push_back({"session-bulletin-" + std::to_string(day + 1), "Daily bulletin " + std::to_string(day + 1),
                   "kelvanto-fast", "text", kDecember1 + day * kDay + 8 * 3600, 3});
    }
    return r;
  }();
  return records;
}

// The name of a model of any of the service's lists, or null.
const char* model_label(const std::string& id) {
  // The lists are searched in turn and the first match wins, so an id present in two of them takes
  // the label from the earlier one.
  for (const Model& m : kModels) {
    if (id == m.id) return m.label;
  }
  for (const Model& m : kVideoModels) {
    if (id == m.id) return m.label;
  }
  for (const Model& m : kImageModels) {
    if (id == m.id) return m.label;
  }
  return nullptr;
}

std::string lowered(std::string text) {
  // Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
  // negative values, which plain char can give for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A whole number in the query, or `fallback` when the key is absent; nullopt when it is not one.
std::optional<std::int64_t> query_number(Exchange& ex, const char* key, std::int64_t fallback) {
  std::string text = query_value(ex, key);
  // An empty value such as "start=" is treated like an absent key.
  if (text.empty()) return fallback;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must use up the whole text: "25x" reads 25 but stops before the "x", and is refused. A
  // number too large for 64 bits sets ec and is refused too. Negative numbers pass, so the caller
  // checks the range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void model_usage(Exchange& ex) {
  // The conversation view asks about its one conversation, without paging.
  if (!query_value(ex, "task").empty() && query_value(ex, "limit").empty()) return task_model_usage(ex);
  // The defaults are the ends of the 64-bit range, so an absent start or end filters nothing out.
  auto start = query_number(ex, "start", std::numeric_limits<std::int64_t>::min());
  auto end = query_number(ex, "end", std::numeric_limits<std::int64_t>::max());
  auto offset = query_number(ex, "offset", 0);
  auto limit = query_number(ex, "limit", 25);
  // The optionals are tested before they are dereferenced. The sign checks also make the later
  // casts of offset and limit to size_t sound: a negative value would turn into a huge one.
  if (!start || !end || !offset || !limit || *offset < 0 || *limit < 1 || *limit > 100) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "start, end, offset and limit must be whole numbers (limit 1-100)");
    return;
  }
  const std::string task = query_value(ex, "task");
  const std::string type = query_value(ex, "model_type");
  const std::string search = lowered(query_value(ex, "search"));
  std::map<std::string, int> by_model;
  std::vector<std::pair<std::string, std::string>> task_order;  // id, title, first seen first
  std::map<std::string, Json> by_task;
  int calls = 0;
  for (const UsageRecord& r : usage_records()) {
    if (!task.empty() && r.task_id != task) continue;
    // Both ends are inclusive, so a record exactly at `end` still counts.
    if (r.at < *start || r.at > *end) continue;
    if (!type.empty() && r.model_type != type) continue;
    // A record matches if the search text occurs in its title, model or task id. Both sides are
    // lowered, so "POSTER" finds "Festival poster".
    if (!search.empty() && lowered(r.title).find(search) == std::string::npos && lowered(r.model).find(search) == std::string::npos &&
        lowered(r.task_id).find(search) == std::string::npos) {
      continue;
    }
    calls += r.calls;
    by_model[r.model] += r.calls;
    // The first matching record of a task creates its row and sets its model; later ones only add
    // calls. Unfiltered, "session-evening-news" becomes 214 + 6 = 220 calls under
    // "kelvanto-standard"; with model_type "video" just the second record is left, giving 6 under
    // "kelvanto-video-std".
    auto [it, fresh] = by_task.try_emplace(r.task_id, Json{{"task_id", r.task_id}, {"title", r.title}, {"calls", 0}, {"model", r.model}});
    if (fresh) task_order.emplace_back(r.task_id, r.title);
    it->second["calls"] = it->second["calls"].get<int>() + r.calls;
  }
  Json models = Json::array();
  // The map yields the models in order of their ids, not of their calls.
  for (const auto& [model, n] : by_model) {
    Json row{{"model", model}, {"calls", n}};
    // A model missing from the service's lists is still reported, just without a label.
    if (const char* label = model_label(model)) row["label"] = label;
    models.push_back(row);
  }
  std::vector<Json> tasks;
  tasks.reserve(task_order.size());
  for (const auto& [id, title] : task_order) tasks.push_back(by_task[id]);
  // Most calls first. The sort must be stable: the 31 bulletins tie at 3 calls, and keeping them
  // in first-seen order stops tasks from moving between pages from one request to the next.
  std::stable_sort(tasks.begin(), tasks.end(), [](const Json& a, const Json& b) { return a["calls"].get<int>() > b["calls"].get<int>(); });
  Json page = Json::array();
  // An offset past the end gives an empty page, not an error. Unfiltered, offset 25 with limit 25
  // holds the last 9 of the 34 tasks, bulletins 23 to 31.
  for (std::size_t i = static_cast<std::size_t>(*offset); i < tasks.size() && page.size() < static_cast<std::size_t>(*limit); ++i) page.push_back(tasks[i]);
  // The summary, by_model and total_tasks cover all matching records; just by_task is cut to the
  // page, so the page can work out how many more there are.
  ex.reply_json(SOUP_STATUS_OK, Json{{"timezone", "Asia/Shanghai"}, {"schema_version", 1},
                                     {"summary", Json{{"calls", calls}, {"unknown_cost_calls", 0}}},
                                     {"by_model", models}, {"by_task", page},
                                     {"total_tasks", tasks.size()}, {"offset", *offset}, {"limit", *limit}});
}

void officecli_status(Exchange& ex) {
  bool installed = prefs(ex).office_installed;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"installed", installed}, {"version", installed ? Json("1.4.2") : Json()}});
}

void officecli_install(Exchange& ex) {
  prefs(ex).office_installed = true;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"installed", true}, {"version", "1.4.2"}});
}

// The inventory is what the plugin manager (`qvm plugin`) keeps in the profile's manifest.
void plugins(Exchange& ex) {
  auto list = installed_plugins(ex.service.home, ex.service.profile);
  if (!list) {
    ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, list.error());
    return;
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"plugins", *list}});
}

void plugin_market(Exchange& ex) {
  std::string q = query_value(ex, "q");
  std::string category = query_value(ex, "category");
  std::string sort = query_value(ex, "sort");
  // An empty sort is allowed and means downloads, the fallback order below.
  if (!sort.empty() && sort != "downloads" && sort != "name") {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"error", "sort must be downloads or name"}});
    return;
  }
  using Entry = MarketPlugin;
  // Pointers are sorted instead of copied entries, so the entries behind market_plugins() must
  // stay in place until the reply is built.
  std::vector<const Entry*> shown;
  for (const Entry& e : market_plugins()) {
    std::string name = e.name;
    // This search is case-sensitive, unlike the one in model_usage, and looks at the name and
    // description only.
    if (!q.empty() && name.find(q) == std::string::npos && std::string(e.description).find(q) == std::string::npos) continue;
    if (!category.empty() && category != e.category) continue;
    shown.push_back(&e);
  }
  // One side is wrapped in a string_view so that the texts are compared; two plain char pointers
  // would be compared by address. Entries with equal downloads have no guaranteed order, as this
  // sort is not stable.
  if (sort == "name") std::ranges::sort(shown, [](const Entry* a, const Entry* b) { return std::string_view(a->name) < b->name; });
  else std::ranges::sort(shown, [](const Entry* a, const Entry* b) { return a->downloads > b->downloads; });
  Json list = Json::array();
  for (const Entry* e : shown) {
    std::string name = e->name;
    list.push_back(Json{{"name", name}, {"version", "1.0.0"}, {"verified_version", "1.0.0"}, {"description", e->description},
                        {"category", e->category}, {"downloads", e->downloads}, {"network_access", e->network},
                        {"model_binding", e->model_binding}, {"provider_configuration", e->provider_configuration},
                        {"install_target", name + "@1.0.0"}, {"deprecated", false}});
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"entries", list}, {"catalogue_date", "2026-12-01"}});
}

bool is_builtin_persona(const std::string& id) { return find_persona(id) != nullptr; }

bool persona_enabled(Exchange& ex, const std::string& id) {
  // Looked up with find, because operator[] would insert a missing persona as false and so switch
  // it off.
  const auto& enabled = prefs(ex).persona_enabled;
  auto it = enabled.find(id);
  return it == enabled.end() || it->second;
}

void persona(Exchange& ex) {
  const PersonaFixture* p = find_persona(ex.params.at(0));
  // A built-in persona wins: the installed bundles are consulted only if the id is not in the
  // fixed table.
  if (const Json* bundle = p ? nullptr : installed_persona(ex.params.at(0))) {
    // Works on a copy, so the flag and the edits added below do not reach the installed bundle
    // itself.
    Json details = *bundle;
    // try_emplace keeps an existing switch and otherwise stores true, in line with
    // persona_enabled, where an unknown id counts as enabled.
    details["enabled"] = prefs(ex).persona_enabled.try_emplace(ex.params.at(0), true).first->second;
    apply_persona_edits(ex.params.at(0), details);
    ex.reply_json(SOUP_STATUS_OK, details);
    return;
  }
  if (!p) {
    ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such persona");
    return;
  }
  Preferences& prefs_ = prefs(ex);
  Json defaults = Json::array();
  // The connectors come out in name order, so "cowork" lists gmail before slack.
  for (const auto& [connector, on] : prefs_.persona_connections[p->id]) defaults.push_back(Json{{"connector", connector}, {"connected", on}});
  Json recommends = Json::array({
      Json{{"ref", "slack"}, {"tier", "core"}, {"reason", "Reads and answers the desk's channels."}, {"connected", true}},
      Json{{"ref", "google_calendar"}, {"tier", "optional"}, {"reason", "Plans interviews and shoots."}, {"connected", false}},
  });
  Json details{{"id", p->id}, {"name", p->name}, {"tagline", p->tagline}, {"enabled", prefs_.persona_enabled[p->id]},
               {"description", p->description}, {"tools", Json::array({"read_file", "write_file", "web_search"})},
               {"recommends", recommends}, {"default_connections", defaults},
               {"recommended_models", Json::array({"kelvanto-standard"})}, {"default_mode", "ask"},
               {"workspace", "Own folder per conversation"}};
  apply_persona_edits(p->id, details);
  ex.reply_json(SOUP_STATUS_OK, details);
}

void persona_enable(Exchange& ex) {
  auto body = json_body(ex);
  bool enabled = false;
  if (!body || !boolean_field(ex, *body, "enabled", enabled)) return;
  // The id is checked before anything is stored, so a request for an unknown persona leaves no
  // entry behind.
  if (!find_persona(ex.params.at(0)) && !installed_persona(ex.params.at(0))) {
    ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such persona");
    return;
  }
  prefs(ex).persona_enabled[ex.params.at(0)] = enabled;
  ex.reply_json(SOUP_STATUS_OK, ok());
}

void persona_connection(Exchange& ex) {
  auto body = json_body(ex);
  bool enabled = false;
  if (!body || !boolean_field(ex, *body, "enabled", enabled)) return;
  std::string connector = text_field(*body, "connector");
  if ((!find_persona(ex.params.at(0)) && !installed_persona(ex.params.at(0))) || connector.empty()) {
    ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such persona or connector");
    return;
  }
  // Any non-empty connector name is accepted, and a new one gets its own entry, so connectors need
  // not be in the defaults.
  prefs(ex).persona_connections[ex.params.at(0)][connector] = enabled;
  ex.reply_json(SOUP_STATUS_OK, ok());
}

}  // namespace standin::page
