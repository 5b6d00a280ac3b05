/*
 * Keeps recording messages in memory and moves them from "uploading" through "processing" to
 * "delivered" or "failed". Creating a message only registers the names; attaching the last missing
 * source starts analyse(), which arms a timer. When it fires, on_analysed fails the message, waits
 * longer for a running round, or hands it to deliver_input. Handlers and timer callbacks share one
 * list, and callbacks look their message up by id because it may have gone in the meantime. Code
 * that drops a message cancels its timer first.
 */
#include "page/recordings.hpp"

#include <glib.h>

#include <algorithm>
#include <map>
#include <vector>

#include "page/agent.hpp"
#include "page/media.hpp"
#include "page/page_api.hpp"
#include "page/page_state.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// Long enough for a page polling every second to show "processing".
constexpr guint kAnalysisMs = 1500;
// How often a recording analysed while its conversation runs a round looks again.
constexpr guint kHoldMs = 200;
// The refusal in recording_message_create spells this limit out as "eight", so the two must change
// together.
constexpr std::size_t kMaxEntries = 8;

// The task is the JSON the page receives, and its status field drives the state changes. The other
// members stay internal; timer is a GLib source id, with 0 meaning that none is pending.
struct Recording {
  Json task;
  std::string request_id;
  bool retried = false;
  guint timer = 0;
};

struct Recordings {
  std::vector<Recording> list;
  // Borrowed, not owned. Creating a message sets it before anything is added to the list, so it is
  // in place by the time a timer can fire.
  const Home* home = nullptr;
};

Recordings& recordings() {
  static Recordings all;
  return all;
}

// The pointer leads into a vector, so adding or erasing a recording can invalidate it. Use it at
// once and keep the id, not the pointer, for later.
Recording* find(const std::string& id) {
  auto& list = recordings().list;
  auto it = std::find_if(list.begin(), list.end(), [&](const Recording& r) { return r.task["id"] == id; });
  return it == list.end() ? nullptr : &*it;
}

std::string text_field(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A file whose name says it is damaged fails its first analysis, so the retry path is reachable.
bool damaged(const Recording& r) {
  // A retry sets the flag and so passes this check: "corrupt.wav" fails once and goes through the
  // second time.
  if (r.retried) return false;
  return std::any_of(r.task["entries"].begin(), r.task["entries"].end(),
                     [](const Json& e) { return e.value("name", "").find("corrupt") != std::string::npos; });
}

std::string delivered_text(const Json& task) {
  std::string text = task.value("text", "");
  if (text.empty()) text = "Transcribe this recording and summarise it.";
  return text;
}

// Declared ahead because wait_for and on_analysed refer to each other.
gboolean on_analysed(gpointer data);

void wait_for(Recording& r, guint ms) {
  // Replaces a pending timer, so a recording has at most one.
  if (r.timer != 0) g_source_remove(r.timer);
  // The timer owns a copy of the id, and GLib calls the deleter when the source goes, whether it
  // fired or was cancelled. A Recording pointer would not do here, since the vector may move its
  // elements before the timer fires.
  r.timer = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, on_analysed, new std::string(r.task["id"].get<std::string>()),
                               [](gpointer p) { delete static_cast<std::string*>(p); });
}

gboolean on_analysed(gpointer data) {
  auto* id = static_cast<std::string*>(data);
  Recording* r = find(*id);
  if (r == nullptr) return G_SOURCE_REMOVE;
  // GLib drops this source on return, so its id must be forgotten now. Otherwise wait_for below,
  // or a later removal, would call g_source_remove on a stale id.
  r->timer = 0;
  if (damaged(*r)) {
    r->task["status"] = "failed";
    r->task["error"] = "The recording could not be decoded.";
    return G_SOURCE_REMOVE;
  }
  // A conversation takes one round at a time: the message is held (still "processing") until
  // the running round ends, rather than handed over only to be refused and lost.
  if (session_running(r->task["sessionId"].get<std::string>())) {
    // Arms a new, shorter timer and ends this one. If the round ends 500 ms after the first look,
    // the looks at 200 and 400 ms still wait and the one at 600 ms delivers.
    wait_for(*r, kHoldMs);
    return G_SOURCE_REMOVE;
  }
  r->task["status"] = "delivered";
  if (recordings().home != nullptr) {
    Json attachments = Json::array();
    for (const Json& e : r->task["entries"]) attachments.push_back(Json{{"name", e["name"]}, {"recording", true}});
    deliver_input(*recordings().home, r->task["sessionId"].get<std::string>(), "recording-" + r->task["id"].get<std::string>(),
                  delivered_text(r->task), attachments);
  }
  return G_SOURCE_REMOVE;
}

// Also serves a retry, which is why it clears the error left by the failed attempt.
void analyse(Recording& r) {
  r.task["status"] = "processing";
  r.task["error"] = nullptr;
  wait_for(r, kAnalysisMs);
}

}  // namespace

void recording_messages(Exchange& ex) {
  Json tasks = Json::array();
  for (const Recording& r : recordings().list) tasks.push_back(r.task);
  ex.reply_json(SOUP_STATUS_OK, Json{{"tasks", tasks}});
}

void recording_message_create(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  recordings().home = &state(ex.service.home).home();
  std::string session = text_field(*body, "sessionId");
  std::string request_id = text_field(*body, "requestId");
  std::string mode = text_field(*body, "conversationMode");
  if (session.empty() || (mode != "task" && mode != "chat"))
    return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "a session and a conversation mode are required");
  // The same request sent again (a retried call) is the same message.
  if (!request_id.empty()) {
    // This comes before the check for a pending recording, since a repeated request would
    // otherwise be refused because of its own first copy. The answer shows the task as it stands
    // now, which may already be past "uploading".
    for (const Recording& r : recordings().list) {
      if (r.request_id == request_id) return ex.reply_json(SOUP_STATUS_OK, Json{{"task", r.task}});
    }
  }
  Json entries = Json::array();
  auto given = body->find("entries");
  if (given == body->end() || !given->is_array() || given->empty() || given->size() > kMaxEntries)
    return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "between one and eight recordings are required");
  for (const Json& e : *given) {
    std::string name = e.is_object() ? text_field(e, "name") : "";
    if (name.empty()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "every recording needs a name");
    // The null source marks a file that has not been attached yet; recording_message_source tests
    // for it.
    entries.push_back(Json{{"name", name}, {"source", nullptr}});
  }
  for (const Recording& r : recordings().list) {
    const std::string status = r.task["status"];
    // Only unfinished messages block a new one; a failed or delivered one in the same conversation
    // does not.
    if (r.task["sessionId"] == session && (status == "uploading" || status == "processing"))
      return ex.reply_error(SOUP_STATUS_CONFLICT, "This conversation already has a pending recording.");
  }
  gchar* id = g_uuid_string_random();
  Json task{{"id", id}, {"sessionId", session}, {"workspace", text_field(*body, "workspace")}, {"agent", text_field(*body, "agent")},
            {"conversationMode", mode}, {"status", "uploading"}, {"text", text_field(*body, "text")}, {"entries", entries},
            {"createdAt", iso_time(now_ms())}, {"error", nullptr}};
  // GLib allocated the text and the task holds its own copy, so it is freed here.
  g_free(id);
  recordings().list.push_back(Recording{task, request_id});
  ex.reply_json(SOUP_STATUS_OK, Json{{"task", task}});
}

void recording_message_source(Exchange& ex) {
  Recording* r = find(ex.params.at(0));
  if (r == nullptr) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such recording message");
  auto body = json_body(ex);
  if (!body) return;
  auto index = body->find("index");
  std::string source = text_field(*body, "sourceId");
  Json& entries = r->task["entries"];
  // The type and range are checked before the index is used: with two entries, 0 and 1 are valid
  // and 2 is refused.
  if (index == body->end() || !index->is_number_integer() || index->get<long long>() < 0 ||
      index->get<long long>() >= static_cast<long long>(entries.size()))
    return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "index names no recording");
  // Once the last source is attached the status is "processing", so sources cannot change during
  // the analysis. Until then, sending the same index again replaces its source.
  if (r->task["status"] != "uploading") return ex.reply_error(SOUP_STATUS_CONFLICT, "the recordings are already attached");
  if (media_source(source) == nullptr) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "the source was not uploaded");
  entries[index->get<std::size_t>()]["source"] = source;
  // With two files, the first attachment leaves one source null and the status stays "uploading";
  // the second makes both strings and starts the analysis.
  bool complete = std::all_of(entries.begin(), entries.end(), [](const Json& e) { return e["source"].is_string(); });
  if (complete) analyse(*r);
  ex.reply_json(SOUP_STATUS_OK, Json{{"task", r->task}});
}

void recording_message_action(Exchange& ex) {
  Recording* r = find(ex.params.at(0));
  if (r == nullptr) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such recording message");
  const std::string action = ex.params.at(1);
  const std::string status = r->task["status"];
  if (action == "retry") {
    if (status != "failed" && status != "stopped") return ex.reply_error(SOUP_STATUS_CONFLICT, "only a failed recording can be retried");
    // Must be set before the analysis runs, or a file named as damaged would fail again.
    r->retried = true;
    analyse(*r);
    return ex.reply_json(SOUP_STATUS_OK, Json{{"task", r->task}});
  }
  if (action != "remove") return ex.reply_error(SOUP_STATUS_NOT_FOUND, "unknown action");
  if (r->timer != 0) g_source_remove(r->timer);
  // The copy is needed because erasing destroys the recording behind r. The erase condition and
  // the reply therefore both use the copy.
  Json task = r->task;
  task["status"] = "stopped";
  std::erase_if(recordings().list, [&](const Recording& x) { return x.task["id"] == task["id"]; });
  ex.reply_json(SOUP_STATUS_OK, Json{{"task", task}});
}

void forget_session_recordings(const std::string& session) {
  auto& list = recordings().list;
  // Timers are cancelled before the erase, while their ids can still be read from the recordings.
  for (Recording& r : list) {
    if (r.task["sessionId"] == session && r.timer != 0) g_source_remove(r.timer);
  }
  std::erase_if(list, [&](const Recording& r) { return r.task["sessionId"] == session; });
}

}  // namespace standin::page
