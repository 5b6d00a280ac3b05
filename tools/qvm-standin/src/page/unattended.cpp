/*
 * Answers the page's requests about scheduled automations and about the Inbox with its bindings,
 * direct-message session and channel subscriptions. Automation requests read the whole automations
 * file into one JSON value, work on a task inside that value, and write a change back whole before
 * the success reply goes out. Loading and saving send their own error reply, so a handler that
 * sees them fail just returns. The Inbox state sits in one process-wide object instead and starts
 * again from the built-in entries with each new process.
 */
#include "page/unattended.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/random.hpp"
#include "page/agent.hpp"
#include "page/media.hpp"
#include "page/page_api.hpp"
#include "page/page_state.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// Schedules are five-field cron texts; the development service runs none of them itself.
bool plausible_cron(const Json& value) {
  // Counts the stretches of text between blanks and leaves their contents unchecked: "0 9 * * 1"
  // has five and passes, "@daily" has one and fails.
  if (!value.is_string()) return false;
  std::string text = value.get<std::string>();
  int fields = 0;
  bool in_field = false;
  for (char c : text) {
    bool space = c == ' ' || c == '\t';
    // A field is counted at its first character only, so repeated or leading blanks add nothing.
    if (!space && !in_field) ++fields;
    in_field = !space;
  }
  return fields == 5;
}

bool nonblank(const Json& body, const char* key) {
  // The key must be known to exist before the lookup, because operator[] on a const JSON object
  // requires it.
  if (!body.contains(key) || !body[key].is_string()) return false;
  const std::string& text = body[key].get_ref<const std::string&>();
  return text.find_first_not_of(" \t\r\n") != std::string::npos;
}

std::string new_id(const char* prefix) {
  // Takes the first 12 characters of a random UUID, or the clock value when no UUID could be made.
  auto id = kel::uuid_v4();
  return std::string(prefix) + (id ? kel::uuid_simple(*id).substr(0, 12) : std::to_string(now_ms()));
}

// The automations file, read whole; a file that is not {"tasks": [...]} answers 500.
std::optional<Json> load(Exchange& ex) {
  std::filesystem::path file = ex.service.home.automations();
  std::error_code ec;
  // A missing file is a normal start with no automations, not an error.
  if (!std::filesystem::exists(file, ec)) return Json{{"tasks", Json::array()}};
  auto text = kel::read_file(file);
  // Parsing runs with exceptions off, so malformed text gives a discarded value and an unread file
  // gives null. Neither is an object, so both end in the error reply below.
  Json parsed = text ? Json::parse(*text, nullptr, false) : Json();
  if (!parsed.is_object() || !parsed.contains("tasks") || !parsed["tasks"].is_array()) {
    ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "the automations file is not readable");
    return std::nullopt;
  }
  return parsed;
}

bool save(Exchange& ex, const Json& all) {
  std::filesystem::path file = ex.service.home.automations();
  std::error_code ec;
  // The error code is not looked at here, since a folder that could not be made shows up as a
  // failed write on the next step.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (!kel::write_file_atomic(file, kel::json::compact(all))) {
    // The reply is sent here, so a caller that gets false must not answer again.
    ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "the automations file could not be written");
    return false;
  }
  return true;
}

// The pointer leads into the caller's JSON value. It is good only while that value lives and its
// task array is not resized.
Json* find_task(Json& all, const std::string& id) {
  for (Json& task : all["tasks"])
    if (task.is_object() && task.value("id", "") == id) return &task;
  return nullptr;
}

// Loads the file and finds the automation of the path; answers the failure itself.
Json* task_of(Exchange& ex, std::optional<Json>& all) {
  // The caller owns the loaded value because the returned task points into it, and because the
  // whole of it is needed again for save. A null result means the reply has already been sent.
  all = load(ex);
  if (!all) return nullptr;
  Json* task = find_task(*all, ex.params.at(0));
  if (!task) ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"ok", false}, {"error", "no such automation"}});
  return task;
}

Json& runs_of(Json& task) {
  // A missing or malformed list is replaced in the task itself, so callers can append or loop
  // without checking, and a later save stores the repaired list.
  if (!task.contains("runs") || !task["runs"].is_array()) task["runs"] = Json::array();
  return task["runs"];
}

// The automation as the lists show it: a run started while slowOrders was on is left out until
// its listing time has come.
Json as_listed(Json task) {
  // The task comes in by value, so dropping runs here changes only the reply and not the loaded
  // file. Entries that are not objects pass through, as runs_of needs an object.
  if (!task.is_object()) return task;
  Json& runs = runs_of(task);
  runs.erase(std::remove_if(runs.begin(), runs.end(), [](const Json& r) { return r.is_object() && !order_listed(r.value("id", "")); }),
             runs.end());
  return task;
}

// The Inbox and the routing, in memory for the service's lifetime.
struct Unattended {
  // Entries are looked up by id and leave the list when inbox_resolve settles them.
  Json items = Json::array({
      Json{{"id", "approve-send-rundown"}, {"kind", "approval"}, {"title", "Send the evening rundown to the news desk"},
           {"detail", "send_message → news-desk@lanhe-tv.example"}, {"agent", "cowork"}, {"session_id", "demo-rundown"},
           {"session_title", "Evening rundown"}, {"options", Json::array({"approve", "deny"})}},
      Json{{"id", "question-weather-graphic"}, {"kind", "question"}, {"title", "Which weather graphic should the morning brief use?"},
           {"detail", "Options: satellite map, regional map"}, {"agent", "writer"}, {"session_id", "demo-weather"},
           {"session_title", "Morning weather"}, {"options", Json::array({"satellite map", "regional map"})}},
      Json{{"id", "approve-archive-upload"}, {"kind", "approval"}, {"title", "Upload the archive clip list to the shared drive"},
           {"detail", "Scheduled run of “Folder cleanup”"}, {"agent", "cowork"}, {"session_id", ""}, {"session_title", ""},
           {"options", Json::array({"approve", "deny"})}},
  });
  // Holds records of name, channel and target, with at most one per name because inbox_binding
  // removes the old one first.
  Json bindings = Json::array();
  // Either a session id or null, where null means that no session is set.
  Json dm_session = nullptr;
  // Pairs of session and channel. Requests compare them as whole objects, so a record must hold
  // exactly these two keys to be matched.
  Json subs = Json::array({Json{{"session_id", "demo-rundown"}, {"channel", "slack:#news-desk"}}});
};

Unattended& unattended() {
  // Built on the first call and shared by the handlers from then on.
  static Unattended instance;
  return instance;
}

// Accepts an empty string, unlike nonblank.
bool text_field(const Json& body, const char* key) { return body.contains(key) && body[key].is_string(); }

}  // namespace

void automations(Exchange& ex) {
  auto all = load(ex);
  if (!all) return;
  Json tasks = Json::array();
  // Each task is filtered as a copy, and nothing is written back.
  for (const Json& task : (*all)["tasks"]) tasks.push_back(as_listed(task));
  ex.reply_json(SOUP_STATUS_OK, Json{{"tasks", tasks}});
}

void automation_create(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  // The order matters: nonblank fails on a body that is not an object, so the cron lookup is
  // reached only on an object. A missing cron then reads as null, which plausible_cron refuses.
  if (!nonblank(*body, "title") || !nonblank(*body, "instructions") || !plausible_cron((*body)["cron"])) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "title, instructions and a five-field cron are required"}});
    return;
  }
  auto all = load(ex);
  if (!all) return;
  // Only the three checked fields are taken from the request. The rest are starting values:
  // enabled, no runs and nothing unseen.
  Json task{{"id", new_id("auto-")}, {"title", (*body)["title"]}, {"instructions", (*body)["instructions"]}, {"enabled", true},
            {"schedule_raw", Json{{"cron", (*body)["cron"]}, {"timezone", "Asia/Shanghai"}}}, {"unseen_runs", 0},
            {"unseen_failed", false}, {"runs", Json::array()}};
  (*all)["tasks"].push_back(task);
  if (save(ex, *all)) ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"task", task}});
}

void automation_get(Exchange& ex) {
  std::optional<Json> all;
  if (Json* task = task_of(ex, all)) ex.reply_json(SOUP_STATUS_OK, Json{{"task", as_listed(*task)}});
}

void automation_patch(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  // A field is checked only when it is present, and one bad field refuses the whole change before
  // the file is read.
  if ((body->contains("cron") && !plausible_cron((*body)["cron"])) || (body->contains("enabled") && !(*body)["enabled"].is_boolean()) ||
      (body->contains("title") && !nonblank(*body, "title")) || (body->contains("instructions") && !nonblank(*body, "instructions"))) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "the change is not valid"}});
    return;
  }
  std::optional<Json> all;
  Json* task = task_of(ex, all);
  if (!task) return;
  // Copies just these keys, so an id or a run list sent in the body has no effect on the stored
  // task.
  for (const char* key : {"title", "instructions", "enabled"})
    if (body->contains(key)) (*task)[key] = (*body)[key];
  // The cron text lives one level down, and setting it alone keeps the stored timezone.
  if (body->contains("cron")) (*task)["schedule_raw"]["cron"] = (*body)["cron"];
  if (save(ex, *all)) ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"task", *task}});
}

void automation_delete(Exchange& ex) {
  std::optional<Json> all;
  // The task itself is not needed; the call is there to load the file and to answer when the id is
  // unknown.
  if (!task_of(ex, all)) return;
  Json& tasks = (*all)["tasks"];
  // Removes each entry with this id, so duplicates in the file go together.
  tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [&](const Json& t) { return t.is_object() && t.value("id", "") == ex.params.at(0); }),
              tasks.end());
  if (save(ex, *all)) ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void automation_seen(Exchange& ex) {
  std::optional<Json> all;
  Json* task = task_of(ex, all);
  // Clears the unseen count that automation_finalize raises.
  if (!task) return;
  (*task)["unseen_runs"] = 0;
  (*task)["unseen_failed"] = false;
  if (save(ex, *all)) ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

// A run opens a conversation of its own; the page sends the prompt under the request id and
// reports the run finished when its turn ends. A run may cost: with slowOrders on, it is answered
// late and listed later still.
void automation_run(Exchange& ex) {
  std::optional<Json> all;
  Json* task = task_of(ex, all);
  if (!task) return;
  PageState& s = state(ex.service.home);
  std::string run_id = new_id("run-");
  std::string session_id = new_id("auto-session-");
  Session& session = s.session(session_id);
  session.title = task->value("title", "Automation");
  session.workspace = s.default_workspace();
  // The run must be in the saved file before the page learns its id, because automation_finalize
  // loads the file again and looks the run up there.
  runs_of(*task).push_back(Json{{"id", run_id}, {"session_id", session_id}, {"status", "running"}, {"started_at", iso_time(now_ms())}});
  if (!save(ex, *all)) return;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"run_id", run_id}, {"task_session_id", session_id}, {"request_id", new_id("req-")},
                                     {"prompt", task->value("instructions", "")}, {"model", kModels[0].id},
                                     {"workspace", session.workspace}, {"agent", "cowork"}});
  // This is the same run id that as_listed later hands to order_listed to decide whether the run
  // is shown.
  answer_order_slowly(ex, {run_id});
}

void automation_finalize(Exchange& ex) {
  // The first path parameter names the automation and the second the run.
  std::optional<Json> all;
  Json* task = task_of(ex, all);
  if (!task) return;
  for (Json& run : runs_of(*task)) {
    if (run.value("id", "") != ex.params.at(1)) continue;
    run["status"] = "finished";
    run["finished_at"] = iso_time(now_ms());
    (*task)["unseen_runs"] = task->value("unseen_runs", 0) + 1;
    // With two unseen runs stored, this one makes three, and automation_seen sets the count back
    // to zero. Whether or not the save works, a reply has been sent, so the method must return
    // before the not-found answer below.
    if (save(ex, *all)) ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
    return;
  }
  ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"ok", false}, {"error", "no such run"}});
}

void inbox(Exchange& ex) {
  // Waiting approvals come first, followed by the entries held in memory.
  Json items = waiting_approvals();
  for (const Json& item : unattended().items) items.push_back(item);
  ex.reply_json(SOUP_STATUS_OK, Json{{"items", items}});
}

void inbox_resolve(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  if (!nonblank(*body, "resolution")) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "a resolution is required");
    return;
  }
  // The Inbox shows items from two sources, so the id is offered to the waiting approvals first
  // and searched for in memory only if none of them took it.
  if (answer_approval_elsewhere(ex.params.at(0), (*body)["resolution"].get<std::string>())) {
    ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
    return;
  }
  Json& items = unattended().items;
  auto found = std::find_if(items.begin(), items.end(), [&](const Json& i) { return i.value("id", "") == ex.params.at(0); });
  // Erasing at the end position is an error, so an unknown id has to leave here.
  if (found == items.end()) {
    ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such inbox item");
    return;
  }
  items.erase(found);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void inbox_routing(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, Json{{"bindings", unattended().bindings}}); }

void inbox_binding(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  // A null channel is allowed because it asks for the binding to be removed.
  if (!text_field(*body, "name") || !text_field(*body, "target") || !((*body)["channel"].is_string() || (*body)["channel"].is_null())) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "name, channel and target are required");
    return;
  }
  Json& bindings = unattended().bindings;
  const std::string name = (*body)["name"].get<std::string>();
  // The old binding goes first in either case. A null channel then stops there, while a new
  // channel is appended, which keeps one binding per name and moves a changed one to the end.
  bindings.erase(std::remove_if(bindings.begin(), bindings.end(), [&](const Json& b) { return b.value("name", "") == name; }), bindings.end());
  if (!(*body)["channel"].is_null()) bindings.push_back(Json{{"name", name}, {"channel", (*body)["channel"]}, {"target", (*body)["target"]}});
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"bindings", bindings}});
}

void dm_route(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, Json{{"dm_session", unattended().dm_session}}); }

void dm_route_set(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  // The key must be present even to clear the setting, so that an omitted session_id is refused
  // and not taken for null.
  if (!body->contains("session_id") || !((*body)["session_id"].is_string() || (*body)["session_id"].is_null())) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "session_id is required");
    return;
  }
  unattended().dm_session = (*body)["session_id"];
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"dm_session", unattended().dm_session}});
}

Json session_channels(const std::string& session_id) {
  // Channels come in the order they were subscribed, and a session without any gets an empty
  // array. At the start "demo-rundown" gives just "slack:#news-desk".
  Json channels = Json::array();
  for (const Json& sub : unattended().subs) {
    if (sub.value("session_id", "") == session_id) channels.push_back(sub["channel"]);
  }
  return channels;
}

void subscriptions(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, Json{{"subscriptions", unattended().subs}}); }

namespace {
std::optional<Json> subscription_of(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return std::nullopt;
  if (!nonblank(*body, "session_id") || !nonblank(*body, "channel")) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "session_id and channel are required");
    return std::nullopt;
  }
  // Rebuilt from the two fields alone, so extra keys in the request cannot spoil the whole-object
  // comparison made when adding or removing.
  return Json{{"session_id", (*body)["session_id"]}, {"channel", (*body)["channel"]}};
}
}  // namespace

void subscription_add(Exchange& ex) {
  auto sub = subscription_of(ex);
  if (!sub) return;
  Json& subs = unattended().subs;
  // Adding a pair that is already there leaves the list as it is and still succeeds.
  if (std::find(subs.begin(), subs.end(), *sub) == subs.end()) subs.push_back(*sub);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"subscriptions", subs}});
}

void subscription_remove(Exchange& ex) {
  auto sub = subscription_of(ex);
  if (!sub) return;
  Json& subs = unattended().subs;
  // Removing an unknown pair likewise changes nothing and succeeds.
  subs.erase(std::remove(subs.begin(), subs.end(), *sub), subs.end());
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"subscriptions", subs}});
}

void unrouted(Exchange& ex) {
  // A fixed sample message with no session, independent of the bindings and the direct-message
  // session.
  Json items = Json::array({Json{{"id", "dm-1"}, {"text", "Can you resend yesterday's ratings summary?"}, {"channel", "slack:DM @lin.wei"},
                                 {"session_id", ""}, {"session_title", ""}}});
  ex.reply_json(SOUP_STATUS_OK, Json{{"items", items}});
}

}  // namespace standin::page
