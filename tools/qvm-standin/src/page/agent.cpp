/*
 * Plays a scripted assistant for a task page: a user message starts a turn, which is a queue of
 * timed events sent one by one from GLib timers over a WebSocket, with a canned answer picked by
 * words in the message. Input comes as socket frames through on_text or directly through
 * deliver_input, and both lead to on_user_message. State sits in one Runtime per session, in a
 * static map that is never erased, so a turn runs on while no page is attached and its events wait
 * in a backlog. A prompt halts the queue until its answer adds the remaining steps. Nothing here
 * locks, so calls must come from the thread running the default main loop.
 */
#include "page/agent.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "log.hpp"
#include "page/contract_workspace.hpp"
#include "page/page_state.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

constexpr guint kDeltaMs = 35;
constexpr guint kThinkMs = 450;
// Checked when a page attaches, not while events wait: an event exactly 30'000 ms old is still
// sent, one of 30'001 ms is dropped.
constexpr std::int64_t kBacklogMs = 30'000;
// Counts events, not bytes. Past it send drops the oldest first, so a long absence loses the start
// of a turn rather than its end.
constexpr std::size_t kBacklogMax = 2000;

struct Step {
  // Counted from the moment the step before it was sent, not from the start of the turn, because
  // schedule arms a timer for the front step only.
  guint delay_ms;
  Json event;          // sent as it is (thread_id added)
  // Set for question, plan and directory prompts as well as approvals: run_next sends the event
  // and then stops until a resolve function clears the wait.
  bool wait_approval = false;
  bool finish = false;  // the turn ends after this step
};

// One round in progress. Runtime owns it and end_turn destroys it, so a reference to it, or to a
// string inside it, must not be used after end_turn or end_turn_as.
struct Turn {
  std::string request_id;
  std::string input;
  std::deque<Step> steps;
  // GLib source id of the armed timer; 0 means none is armed. It has to go back to 0 when the
  // timer fires, or schedule would refuse to arm the next one.
  guint timer = 0;
  bool waiting = false;
  // The id a page sends back to answer the prompt. It is empty in a turn that neither prompts nor
  // writes, and start_turn relies on that to tell a writing turn from a plain one.
  std::string item_id;
  std::string tool_call_id;
  Json pending_prompt;  // the prompt event while waiting
  std::string prompt_kind;  // "approval", "question", "plan" or "directory"
  // Worked out when the turn starts but queued only once no prompt stands in the way, so the
  // answer to a question can still replace it.
  std::string answer;
  std::string tool = "write_file";  // the writing tool of the approval path, and its file
  std::string file;
  int pieces = 0;  // the streamed pieces sent so far: each carries its number, so a page given one twice keeps it once
  guint delta_ms = kDeltaMs;  // between streamed pieces: a test that asks for a slow answer gets time to act mid-answer
};

struct Runtime {
  std::string session;
  // Holds a reference taken in attach_stream and released in on_closed. Null while no page is
  // attached.
  SoupWebsocketConnection* conn = nullptr;
  // Pairs of the time queued and the finished JSON text, oldest first.
  std::deque<std::pair<std::int64_t, std::string>> backlog;
  // Never trimmed, so a request id stays taken for as long as the process runs, whether its
  // message was accepted or refused.
  std::map<std::string, std::string> requests;  // request id -> the message as first received
  // request id -> the refusal (code, message) of a message taken only to be refused
  std::map<std::string, std::pair<std::string, std::string>> refusals;
  std::unique_ptr<Turn> turn;
  // Set only by messages that start a round. Empty until the first one, and then a retry does
  // nothing.
  std::optional<Json> last_message;
  // Once set by a "session" decision it stays set, and later writing turns in this session skip
  // the prompt.
  bool writes_allowed = false;  // "Allow for this task"
  // Counts rounds, retries included. Item and call ids are built from it, so it must keep rising
  // for them to stay distinct within a session.
  int turns = 0;
  const Home* home = nullptr;
};

std::map<std::string, Runtime>& runtimes() {
  static std::map<std::string, Runtime> all;
  return all;
}

std::set<SoupWebsocketConnection*>& event_sockets() {
  static std::set<SoupWebsocketConnection*> all;
  return all;
}

// A missing key and a value that is not a string both give "", so callers test for empty instead
// of checking types in frames that come from a page.
std::string text_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool open(SoupWebsocketConnection* conn) {
  return conn != nullptr && soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN;
}

bool names_its_round(const std::string& type) {
  return type == "assistant_delta" || type == "reasoning_delta" || type == "assistant_message" || type == "turn_done" || type == "turn_end" ||
         type == "interrupted";
}

// Events go to the attached socket; while none is attached they wait (for a while) so a
// page that reconnects still learns how its turn ended. A round's pieces and end name the round
// (the request id it runs under): a page that missed its start, or holds a message of its own
// still waiting, knows whose they are.
void send(Runtime& rt, Json event) {
  event["thread_id"] = rt.session;
  // The id can be filled in only while the turn exists, so an end event must be sent before
  // end_turn or carry its request_id itself. An id already in the data is kept.
  if (rt.turn && names_its_round(text_of(event, "type")) && event["data"].is_object() && !event["data"].contains("request_id")) {
    event["data"]["request_id"] = rt.turn->request_id;
  }
  // Serialised before the choice of route, so an event that waits in the backlog is later sent
  // with the very text it would have had at once.
  std::string text = kel::json::compact(event);
  if (open(rt.conn)) {
    soup_websocket_connection_send_text(rt.conn, text.c_str());
    return;
  }
  rt.backlog.emplace_back(now_ms(), std::move(text));
  while (rt.backlog.size() > kBacklogMax) rt.backlog.pop_front();
}

Json event(const char* type, Json data = Json::object()) {
  Json e = Json::object();
  e["type"] = type;
  e["data"] = std::move(data);
  return e;
}

// Cuts on a code point boundary.
std::string cut_utf8(const std::string& s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the byte that starts
  // it. "aé" is 3 bytes: with a limit of 2, end steps from 2 to 1 and the result is "a…". The
  // limit does not cover the ellipsis, which adds 3 bytes of UTF-8.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end) + "…";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Joining the pieces gives back the text exactly, because spaces and line breaks stay at the end
// of their piece. "one two three" becomes "one two " and "three"; a blank line becomes a piece
// holding just its line break.
std::vector<std::string> pieces(const std::string& text) {
  // Two words (or one line break) at a time, like a model's streamed tokens.
  std::vector<std::string> out;
  std::string current;
  int words = 0;
  for (char c : text) {
    current += c;
    if (c == ' ' && ++words == 2) {
      out.push_back(current);
      current.clear();
      words = 0;
    } else if (c == '\n') {
      out.push_back(current);
      current.clear();
      words = 0;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

void run_next(Runtime& rt);

gboolean on_step(gpointer data) {
  // The timer carries the session name and not a pointer to the turn, so a turn that has ended in
  // the meantime is simply not found.
  auto* session = static_cast<std::string*>(data);
  auto it = runtimes().find(*session);
  if (it != runtimes().end() && it->second.turn) {
    // Cleared before run_next for two reasons: schedule arms nothing while it is set, and end_turn
    // would otherwise try to remove the source that is being dispatched right now.
    it->second.turn->timer = 0;
    run_next(it->second);
  }
  // Each timer fires once; run_next arms another with the delay of the next step.
  return G_SOURCE_REMOVE;
}

// Needs a live turn. It can be called after any change to the queue, since it does nothing when a
// timer is already armed, when a prompt is open or when no steps are left.
void schedule(Runtime& rt) {
  Turn& turn = *rt.turn;
  if (turn.steps.empty() || turn.timer != 0 || turn.waiting) return;
  // GLib calls the deleter both after the timer fires and when g_source_remove cancels it, so the
  // copied session name is freed on either path.
  turn.timer = g_timeout_add_full(G_PRIORITY_DEFAULT, turn.steps.front().delay_ms, on_step, new std::string(rt.session),
                                  [](gpointer p) { delete static_cast<std::string*>(p); });
}

void end_turn(Runtime& rt) {
  // Without this the old timer could fire into the next turn of the same session and send its
  // first step early.
  if (rt.turn && rt.turn->timer != 0) g_source_remove(rt.turn->timer);
  rt.turn.reset();
}

// A round ends as it ended: a page that connects later is told so (and a failure is kept with the
// conversation, so that a page reading it back offers Retry).
void end_turn_as(Runtime& rt, const std::string& how, const std::string& failure = "") {
  if (rt.home != nullptr) {
    Session& s = state(*rt.home).session(rt.session);
    s.last_state = how;
    // The request id is read from the turn here, which is why end_turn has to come last.
    if (how == "failed") s.messages.push_back({"warning", failure.empty() ? "This round failed." : failure, rt.turn ? rt.turn->request_id : ""});
  }
  end_turn(rt);
}

void store_message(Runtime& rt, const char* role, const std::string& text, const std::string& request_id) {
  if (rt.home == nullptr) return;
  Session& s = state(*rt.home).session(rt.session);
  s.messages.push_back({role, text, request_id});
  s.updated_ms = now_ms();
}

void run_next(Runtime& rt) {
  Turn& turn = *rt.turn;
  if (turn.steps.empty()) return;
  // Moved into a local because a finishing step destroys the turn, and its queue with it, while
  // the event is still needed.
  Step step = std::move(turn.steps.front());
  turn.steps.pop_front();
  if (step.wait_approval) {
    // No timer is armed on this path. The turn stays still until resolve_approval or
    // resolve_prompt runs, or until it is ended by an interrupt.
    turn.waiting = true;
    std::string type = text_of(step.event, "type");
    turn.prompt_kind = type == "question_requested" ? "question" : type == "plan_proposed" ? "plan" : type == "directory_requested" ? "directory" : "approval";
    // Copied before send adds the thread_id, so ready_event has to add that again when it repeats
    // the prompt to a page that attaches later.
    turn.pending_prompt = step.event;
    send(rt, step.event);
    return;
  }
  if (const std::string type = text_of(step.event, "type"); type == "assistant_delta" || type == "reasoning_delta") {
    // Reasoning and answer pieces share one counter. In a plain turn the reasoning piece gets 0
    // and the first answer piece 1.
    step.event["data"]["seq"] = turn.pieces++;
  }
  if (text_of(step.event, "type") == "assistant_message") {
    // Stored before the event goes out, so a page that reads the conversation back on receiving it
    // finds the answer there.
    store_message(rt, "assistant", text_of(step.event["data"], "text"), turn.request_id);
    if (rt.home != nullptr) state(*rt.home).session(rt.session).tokens += step.event["data"]["usage"].value("total_tokens", 0);
  }
  if (text_of(step.event, "type") == "tool_finished" && rt.home != nullptr) {
    Session& s = state(*rt.home).session(rt.session);
    std::string file = text_of(step.event["data"], "artifact");
    // A file written again in a later turn is listed once, at its first position.
    if (!file.empty() && std::find(s.artifacts.begin(), s.artifacts.end(), file) == s.artifacts.end()) s.artifacts.push_back(file);
    // Kept with the conversation, so a reopened task shows the step and its result again.
    const Json& data = step.event["data"];
    StoredMessage tool{"tool", "", turn.request_id};
    tool.tool = Json{{"name", text_of(data, "name")}, {"status", text_of(data, "status")},
                     {"result_preview", text_of(data, "result_preview")}};
    s.messages.push_back(std::move(tool));
  }
  send(rt, step.event);
  if (step.finish) {
    const Json& data = step.event["data"];
    const std::string status = text_of(data, "status");
    // The status sent to the page and the state kept differ in wording: "interrupted" is stored as
    // "stopped", and whatever is neither that nor "failed" counts as "completed". The turn is gone
    // after this call, so schedule must not be reached.
    end_turn_as(rt, status == "failed" ? "failed" : status == "interrupted" ? "stopped" : "completed", text_of(data, "message"));
    return;
  }
  schedule(rt);
}

// Queues the rest of a turn: the streamed pieces, the whole message, then the step that finishes
// the turn. It must be the last thing queued, since steps behind the finishing one would be
// destroyed unsent.
void push_answer(Turn& turn, const std::string& answer, int turn_number) {
  for (const std::string& piece : pieces(answer)) {
    turn.steps.push_back({turn.delta_ms, event("assistant_delta", Json{{"text", piece}})});
  }
  // Made-up but repeatable figures taken from byte lengths: an input of 20 bytes and an answer of
  // 800 bytes give 200 in, 200 out and a total of 400.
  Json usage = Json{{"input_tokens", 180 + static_cast<int>(turn.input.size())}, {"output_tokens", static_cast<int>(answer.size() / 4)}};
  usage["total_tokens"] = usage["input_tokens"].get<int>() + usage["output_tokens"].get<int>();
  turn.steps.push_back({kDeltaMs, event("assistant_message", Json{{"text", answer}, {"usage", usage}, {"turn", turn_number}})});
  turn.steps.push_back({60, event("turn_done", Json{{"status", "completed"}, {"message", ""}}), false, true});
}

// The scripted paths a test reaches by what it asks; anything else is a plain answer.
enum class Script { Plain, Write, OfficeEdit, Question, Plan, Directory, Steps, Long, Compact, Fail, Halt, Video, Lease };

// Matches substrings, not whole words, and lowers only the text, so the words passed in must
// already be lower case.
bool has_any(const std::string& text, std::initializer_list<const char*> words) {
  std::string l = lower(text);
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return l.find(w) != std::string::npos; });
}

Script script_of(const std::string& input) {
  if (has_any(input, {"ask me", "问我"})) return Script::Question;
  if (has_any(input, {"propose a plan", "先出计划"})) return Script::Plan;
  if (has_any(input, {"folder", "文件夹"})) return Script::Directory;
  if (has_any(input, {"long round", "长任务"})) return Script::Long;
  if (has_any(input, {"to-do", "todo", "步骤清单"})) return Script::Steps;
  if (has_any(input, {"compact", "压缩"})) return Script::Compact;
  if (has_any(input, {"make it fail", "让它失败"})) return Script::Fail;
  if (has_any(input, {"halt", "中止"})) return Script::Halt;
  if (has_any(input, {"lease approval draft", "租赁审批草稿"})) return Script::Lease;
  if (has_any(input, {"video", "视频"})) return Script::Video;
  if (has_any(input, {".docx"})) return Script::OfficeEdit;
  if (wants_file_write(input)) return Script::Write;
  return Script::Plain;
}

// The ids go beside "type" and "data", not inside the data, which is also where on_text looks for
// them in the page's reply.
Json with_ids(Json e, const Turn& turn) {
  if (!turn.item_id.empty()) e["item_id"] = turn.item_id;
  if (!turn.tool_call_id.empty()) e["tool_call_id"] = turn.tool_call_id;
  return e;
}

// done is the number of finished items and the next one is in progress: 0 gives in_progress,
// pending, pending; 2 gives completed, completed, in_progress; 3 would complete them all.
Json todos_json(int done) {
  const char* items[] = {"Collect the facts", "Draft the copy", "Review with the producer"};
  Json list = Json::array();
  for (int i = 0; i < 3; ++i) list.push_back(Json{{"content", items[i]}, {"status", i < done ? "completed" : i == done ? "in_progress" : "pending"}});
  return list;
}

Json tree_json(const std::string& session) {
  Json nodes = Json::array();
  nodes.push_back(Json{{"id", "n1"}, {"title", "Collect the facts"}, {"status", "running"}});
  nodes.push_back(Json{{"id", "n2"}, {"title", "Draft the copy"}, {"status", "pending"}});
  // The id must stay "tree-" plus the session, because the node events of the Steps and Long paths
  // name the tree that way.
  return Json{{"schema", "kelvanto.task-tree"}, {"id", "tree-" + session}, {"nodes", nodes}};
}

// Steps of a scripted path that run before the answer; false when the path ends the turn itself.
bool scripted_steps(Runtime& rt, Turn& turn, Script script) {
  // start_turn has already raised the count and has not yet moved the turn into rt, so steps must
  // be added through the turn argument; rt.turn is still null here.
  std::string id = std::to_string(rt.turns);
  switch (script) {
    case Script::Question:
      turn.item_id = "q-" + rt.session + "-" + id;
      turn.steps.push_back({kThinkMs, with_ids(event("question_requested", Json{{"question", "Which tone should the segment take?"},
                                                                                  {"header", "Tone"},
                                                                                  {"options", Json::array({"Formal", "Warm", "Lively"})},
                                                                                  {"allow_text", true},
                                                                                  {"multi", false}}), turn), true});
      // The prompt is the last step queued. resolve_prompt adds the answer later, so queuing it
      // here as well would send it twice.
      return false;
    case Script::Plan:
      turn.item_id = "plan-" + rt.session + "-" + id;
      turn.steps.push_back({kThinkMs, with_ids(event("plan_proposed", Json{{"plan", "1. Collect the facts from the newsroom desk\n2. Draft a 90-second script\n3. Review with the producer"}}), turn), true});
      return false;
    case Script::Directory:
      turn.item_id = "dir-" + rt.session + "-" + id;
      turn.steps.push_back({kThinkMs, with_ids(event("directory_requested", Json{{"reason", "Read the footage list in the archive folder."},
                                                                                   {"path", "/srv/archive/footage"},
                                                                                   {"writable", false}}), turn), true});
      return false;
    case Script::Steps:
      turn.steps.push_back({kThinkMs, event("task_tree_snapshot", tree_json(rt.session))});
      turn.steps.push_back({150, event("todo_updated", Json{{"todos", todos_json(0)}})});
      turn.steps.push_back({200, event("task_node_status", Json{{"tree_id", "tree-" + rt.session}, {"node", Json{{"id", "n1"}, {"status", "completed"}}}})});
      turn.steps.push_back({200, event("todo_updated", Json{{"todos", todos_json(2)}})});
      return true;
    case Script::Long: {
      // A round long enough to steer, with the service's progress and bookkeeping notices: its
      // phases, a settled node, a recovered runtime, a remembered fact, and notices the page ignores.
      auto progress = [](const char* phase) { return event("execution_progress", Json{{"execution", Json{{"state", "running"}, {"phase", phase}, {"retry", nullptr}}}}); };
      // The delays from here to the second settled node add up to 4750 ms, which together with the
      // 120 ms before turn_start is the time available for steering before the answer begins.
      turn.steps.push_back({kThinkMs, event("task_tree_snapshot", tree_json(rt.session))});
      turn.steps.push_back({300, progress("Collecting the facts")});
      turn.steps.push_back({700, event("iteration_end", Json{{"iteration", 1}})});
      turn.steps.push_back({100, event("inbound", Json{{"channel", "slack:#news-desk"}})});
      turn.steps.push_back({400, event("task_node_settled", Json{{"tree_id", "tree-" + rt.session}, {"node", Json{{"id", "n1"}, {"status", "completed"}}}})});
      turn.steps.push_back({700, event("runtime_recovery", Json{{"attempt", 1}})});
      turn.steps.push_back({700, progress("Drafting the copy")});
      turn.steps.push_back({700, event("memory_saved", Json{{"id", "mem-" + rt.session}, {"summary", "Prefers 90-second bulletin scripts"}, {"previous", "Prefers 2-minute bulletin scripts"}})});
      turn.steps.push_back({700, event("task_node_settled", Json{{"tree_id", "tree-" + rt.session}, {"node", Json{{"id", "n2"}, {"status", "completed"}}}})});
      return true;
    }
    case Script::Compact:
      turn.steps.push_back({kThinkMs, event("compacting")});
      turn.steps.push_back({600, event("compacted", Json{{"text", "Context compacted: earlier steps were summarised."}})});
      return true;
    case Script::Fail:
      turn.steps.push_back({kThinkMs, event("turn_end", Json{{"status", "max_iterations_exceeded"}})});
      // The finishing step carries the message that end_turn_as stores as the warning for this
      // round.
      turn.steps.push_back({60, event("turn_done", Json{{"status", "failed"}, {"message", "Failed: maximum iterations reached."}}), false, true});
      return false;
    case Script::Video: {
      // The clip comes from the media service; the task lists it among its files.
      Json proposed = event("tool_proposed", Json{{"name", "generate_video"}, {"arguments", Json{{"path", "outputs/evening-brief.mp4"}}}});
      // Set on the event only and not on the turn, so the turn keeps empty ids. The finished event
      // must repeat the same value for the two to be paired.
      proposed["tool_call_id"] = "call-video-" + id;
      turn.steps.push_back({kThinkMs, proposed});
      Json finished = event("tool_finished", Json{{"name", "generate_video"}, {"status", "ok"}, {"result_preview", "Rendered outputs/evening-brief.mp4"}, {"artifact", "outputs/evening-brief.mp4"}});
      finished["tool_call_id"] = "call-video-" + id;
      turn.steps.push_back({300, finished});
      return true;
    }
    case Script::Halt:
      // Only sent to the page; it is the turn_done after it that ends the turn and records it as
      // stopped.
      turn.steps.push_back({kThinkMs, event("interrupted")});
      turn.steps.push_back({60, event("turn_done", Json{{"status", "interrupted"}}), false, true});
      return false;
    case Script::Lease: {
      // The lease connector looks for the contract's approval drafts on the contract system:
      // one saved and checked, one with details missing, one only a candidate, one whose link
      // is malformed, and one on a look-alike host.
      const std::string call = "call-lease-" + id;
      // With no page attached there is no socket to take a port from, and 0 is passed instead.
      GUri* socket = rt.conn ? soup_websocket_connection_get_uri(rt.conn) : nullptr;
      const std::string form = contract_system_origin(socket ? g_uri_get_port(socket) : 0) + "/approval-form?runId=";
      Json drafts = Json::array({Json{{"url", form + "LA-2026-0412"}, {"saved", true}, {"verified", true}},
                                 Json{{"url", form + "LA-2026-0413"}, {"saved", true}, {"missing_fields", Json::array({"deposit"})}},
                                 Json{{"url", form + "la_candidate-7"}},
                                 Json{{"url", form + "LA 2026/0414"}, {"saved", true}, {"verified", true}},
                                 Json{{"url", "https://contracts.bresko.example/approval-form?runId=LA-2026-0415"}, {"saved", true}, {"verified", true}}});
      Json proposed = event("tool_proposed", Json{{"name", "bresko_lease_find_drafts"}, {"arguments", Json{{"contract", "lease.pdf"}}}});
      proposed["tool_call_id"] = call;
      turn.steps.push_back({kThinkMs, proposed});
      Json finished = event("tool_finished", Json{{"name", "bresko_lease_find_drafts"}, {"status", "ok"},
                                                  {"result_preview", kel::json::compact(Json{{"drafts", drafts}})}});
      finished["tool_call_id"] = call;
      turn.steps.push_back({200, finished});
      return true;
    }
    default:
      return true;
  }
}

// The tool step of a writing turn once it is allowed: started, then finished with its file.
void push_tool_run(Turn& turn, guint started_ms, guint finished_ms) {
  Json started = event("tool_started", Json{{"name", turn.tool}});
  started["tool_call_id"] = turn.tool_call_id;
  turn.steps.push_back({started_ms, started});
  Json finished = event("tool_finished", Json{{"name", turn.tool}, {"status", "ok"}, {"result_preview", "Saved " + turn.file}, {"artifact", turn.file}});
  finished["tool_call_id"] = turn.tool_call_id;
  turn.steps.push_back({finished_ms, finished});
}

void start_turn(Runtime& rt, const std::string& request_id, const std::string& input) {
  // Raised first, since the ids made below and in scripted_steps use the new number.
  rt.turns += 1;
  auto turn = std::make_unique<Turn>();
  turn->request_id = request_id;
  turn->input = input;
  // Must be set before push_answer, which copies the delay into each piece. At 250 ms instead of
  // 35, forty pieces take 10 seconds rather than 1.4.
  if (has_any(input, {"slowly", "慢慢"})) turn->delta_ms = 250;
  Json start = Json{{"request_id", request_id}, {"input", input}, {"steering", false}};
  if (rt.home != nullptr) {
    const Session& s = state(*rt.home).session(rt.session);
    // on_user_message stores the message just before calling here, so the last stored one is the
    // message that starts the round.
    if (!s.messages.empty() && !s.messages.back().attachments.empty()) start["attachments"] = s.messages.back().attachments;
  }
  turn->steps.push_back({120, event("turn_start", start)});
  Script script = script_of(input);
  const bool writes = script == Script::Write || script == Script::OfficeEdit;
  if (script != Script::Plain && !writes) {
    turn->answer = scripted_answer(input, false, "");
    bool answers = scripted_steps(rt, *turn, script);
    rt.turn = std::move(turn);
    // Skipped for paths that stop at a prompt or end the turn on their own.
    if (answers) push_answer(*rt.turn, rt.turn->answer, rt.turns);
    schedule(rt);
    return;
  }
  if (writes && rt.home != nullptr) {
    // An Office edit keeps its source and saves the changes beside it.
    const bool office = script == Script::OfficeEdit;
    turn->tool = office ? "edit_office_file" : "write_file";
    turn->file = office ? "rundown-revised.docx" : "notes/summary.md";
    const std::string& file = turn->file;
    turn->tool_call_id = "call-" + std::to_string(rt.turns);
    turn->item_id = "item-" + rt.session + "-" + std::to_string(rt.turns);
    Json args = office ? Json{{"path", "rundown.docx"}, {"output_path", file}} : Json{{"path", file}};
    Json proposed = event("tool_proposed", Json{{"name", turn->tool}, {"arguments", args}});
    proposed["tool_call_id"] = turn->tool_call_id;
    turn->steps.push_back({kThinkMs, proposed});
    // With a prompt the queue holds just turn_start, tool_proposed and the prompt, which appears
    // after 120 + 450 + 150 = 720 ms. Without one the tool run and the answer are queued further
    // down.
    if (!rt.writes_allowed) {
      Json prompt = event("permission_required", Json{{"name", turn->tool},
                                                      {"arguments", args},
                                                      {"reason", office ? "Apply the tightened wording to the rundown." : "Save the summary into the task workspace."},
                                                      {"category", "write"},
                                                      {"session_scope", true}});
      prompt["item_id"] = turn->item_id;
      prompt["tool_call_id"] = turn->tool_call_id;
      turn->steps.push_back({150, prompt, true});
    }
    turn->answer = scripted_answer(input, true, file);
  } else {
    turn->answer = scripted_answer(input, false, "");
    turn->steps.push_back({kThinkMs, event("reasoning_delta", Json{{"text", "Outlining the steps before answering."}})});
  }
  rt.turn = std::move(turn);
  // An empty item_id means there is nothing to write, so the answer can follow at once. A set
  // item_id without standing permission queues nothing more here, because resolve_approval adds
  // the rest.
  if (rt.turn->item_id.empty() || rt.writes_allowed) {
    if (!rt.turn->item_id.empty()) push_tool_run(*rt.turn, 200, 200);
    push_answer(*rt.turn, rt.turn->answer, rt.turns);
  }
  schedule(rt);
}

// Callers must have checked that a turn is waiting on an approval. The prompt was the last step of
// the queue, so what is pushed here runs next.
void resolve_approval(Runtime& rt, const std::string& decision) {
  Turn& turn = *rt.turn;
  turn.waiting = false;
  turn.pending_prompt = nullptr;
  if (decision == "deny") {
    turn.steps.clear();
    send(rt, event("session_notice", Json{{"text", "The file was not written. The task stopped as you asked."}}));
    // Sent while the turn still exists so that send can add its request_id. The notice is stored
    // before end_turn_as for the same reason: it reads the id through turn.
    send(rt, event("turn_done", Json{{"status", "interrupted"}}));
    store_message(rt, "notice", "The file was not written. The task stopped as you asked.", turn.request_id);
    end_turn_as(rt, "stopped");
    return;
  }
  // "once" falls through without setting the flag, so the next writing turn asks again.
  if (decision == "session") rt.writes_allowed = true;
  push_tool_run(turn, 150, 250);
  push_answer(turn, turn.answer, rt.turns);
  schedule(rt);
}

// The answer to a question, plan or directory prompt; the turn goes on (or ends when refused).
void resolve_prompt(Runtime& rt, const std::string& kind, const Json& msg) {
  // As with resolve_approval, the caller has already matched the reply to an open prompt of this
  // kind.
  Turn& turn = *rt.turn;
  turn.waiting = false;
  turn.pending_prompt = nullptr;
  // Ends the turn for a refused plan or folder. Callers return straight after it, since turn
  // refers to a destroyed object from then on. The round counts as completed and not stopped,
  // because a refusal is a normal outcome here.
  auto finish_without = [&](const std::string& notice) {
    turn.steps.clear();
    send(rt, event("session_notice", Json{{"text", notice}}));
    store_message(rt, "notice", notice, turn.request_id);
    send(rt, event("turn_done", Json{{"status", "completed"}}));
    end_turn_as(rt, "completed");
  };
  if (kind == "question") {
    // An answer that is not a string, such as a list of choices, is kept as its JSON text:
    // ["Warm","Lively"] is stored and shown in that form.
    std::string answer = msg.contains("answer") && msg["answer"].is_string() ? msg["answer"].get<std::string>() : kel::json::compact(msg.value("answer", Json()));
    send(rt, with_ids(event("question_answered", Json{{"text", answer}}), turn));
    // Kept as the user's message, naming its question, so a reopened task shows the answer.
    if (rt.home != nullptr) {
      Session& s = state(*rt.home).session(rt.session);
      StoredMessage stored{"user", answer, ""};
      stored.tool = Json{{"item_id", turn.item_id}};
      s.messages.push_back(std::move(stored));
      s.updated_ms = now_ms();
    }
    // Replaces the answer prepared at the start, so the reply repeats the choice: an input of "ask
    // me first" answered with "Warm" gets the topic "ask me first (tone: Warm)".
    turn.answer = scripted_answer(turn.input + " (tone: " + cut_utf8(answer, 40) + ")", false, "");
  } else if (kind == "plan") {
    if (!msg.value("approved", false)) return finish_without("The plan was not approved. Tell me what to change and I will propose another.");
    turn.steps.push_back({150, event("todo_updated", Json{{"todos", todos_json(1)}})});
  } else {
    if (!msg.value("granted", false)) return finish_without("Folder access was refused. The task continued without the archive folder.");
    // A page may grant a folder other than the one proposed; a reply without a path means the
    // proposed one.
    std::string path = text_of(msg, "path").empty() ? "/srv/archive/footage" : text_of(msg, "path");
    Json proposed = event("tool_proposed", Json{{"name", "glob"}, {"arguments", Json{{"path", path}}}});
    proposed["tool_call_id"] = "call-dir-" + std::to_string(rt.turns);
    turn.steps.push_back({150, proposed});
    // No artifact is given, so this step is kept in the conversation but adds nothing to the
    // task's files.
    Json finished = event("tool_finished", Json{{"name", "glob"}, {"status", "ok"}, {"result_preview", "12 clips listed"}});
    finished["tool_call_id"] = "call-dir-" + std::to_string(rt.turns);
    turn.steps.push_back({200, finished});
  }
  push_answer(turn, turn.answer, rt.turns);
  schedule(rt);
}

void reject(Runtime& rt, const std::string& code, const std::string& request_id, const std::string& message) {
  send(rt, event("input_rejected", Json{{"code", code}, {"request_id", request_id}, {"message", message}}));
}

void on_user_message(Runtime& rt, const Json& msg) {
  std::string request_id = text_of(msg, "request_id");
  std::string text = text_of(msg, "text");
  if (request_id.empty() || text.empty()) {
    // The id is not recorded on this path, so the page can send a corrected message under the same
    // one.
    reject(rt, "INVALID_INPUT", request_id, "A user message needs a request id and text.");
    return;
  }
  // Covers the whole frame, so a changed attachment, model or steering flag under a known id
  // counts as different input just as changed text does.
  std::string fingerprint = kel::json::compact(msg);
  if (auto seen = rt.requests.find(request_id); seen != rt.requests.end()) {
    if (seen->second != fingerprint) {
      reject(rt, "REQUEST_REUSED", request_id, "user message request " + request_id + " was reused with different input");
    } else if (auto refused = rt.refusals.find(request_id); refused != rt.refusals.end()) {
      // Refused before (the refusal may never have reached the page): refused again, never
      // acknowledged as if it had been taken.
      reject(rt, refused->second.first, request_id, refused->second.second);
    } else {
      // Already taken: acknowledge again so the page stops re-sending; never run it twice.
      send(rt, event("input_ack", Json{{"request_id", request_id}}));
    }
    return;
  }
  auto refuse = [&](const std::string& code, const std::string& message) {
    // Recorded in both maps, so a resend gets the same refusal even after the running round has
    // ended. To get the text accepted the page must send it under a new id.
    rt.requests.emplace(request_id, fingerprint);
    rt.refusals.emplace(request_id, std::make_pair(code, message));
    reject(rt, code, request_id, message);
  };
  // A missing flag counts as not steering. With no turn running the flag has no effect, and the
  // message starts a round like any other.
  if (rt.turn && msg.value("steering", false) == false) {
    refuse("TURN_ALREADY_RUNNING", "A round is already running. Your message was kept as a draft.");
    return;
  }
  if (rt.turn && has_any(text, {"refuse this guidance", "拒收指导"})) {
    // Guidance the agent cannot take: refused, the turn goes on.
    refuse("STEERING_REJECTED", "The guidance could not be applied to this step.");
    return;
  }
  // Recorded before the acknowledgement, so a resend of this frame finds the id and cannot start a
  // second round.
  rt.requests.emplace(request_id, fingerprint);
  send(rt, event("input_ack", Json{{"request_id", request_id}}));
  if (rt.home == nullptr) return;
  Session& s = state(*rt.home).session(rt.session);
  if (std::string model = text_of(msg, "model"); !model.empty()) s.model = model;
  if (rt.turn) {
    // Guidance while a turn runs: noted, the turn goes on.
    s.messages.push_back({"user", text, request_id});
    send(rt, event("turn_start", Json{{"request_id", request_id}, {"input", text}, {"steering", true}}));
    return;
  }
  // What Retry runs again: the message that started the round, never guidance given in it.
  rt.last_message = msg;
  bool first = s.title.empty();
  // The title comes from the first message and is then left alone here; text over 60 bytes is cut
  // and gets an ellipsis.
  if (first) s.title = cut_utf8(text, 60);
  StoredMessage stored{"user", text, request_id};
  for (const Json& a : msg.value("attachments", Json::array())) {
    if (a.is_object() && a.contains("name") && a["name"].is_string()) stored.attachments.push_back(a["name"].get<std::string>());
  }
  // Must come before start_turn, which reads the attachments from the last stored message.
  s.messages.push_back(stored);
  s.updated_ms = now_ms();
  if (first) send(rt, event("session_title", Json{{"title", s.title}}));
  start_turn(rt, request_id, text);
}

void on_text(Runtime& rt, const std::string& text) {
  // The false argument turns exceptions off: bad JSON gives a discarded value, which fails the
  // object test below like a bare number or list does.
  Json msg = Json::parse(text, nullptr, false);
  if (!msg.is_object()) {
    send(rt, event("error", Json{{"code", "INVALID_FRAME"}, {"message", "The frame is not a JSON object."}}));
    return;
  }
  std::string type = text_of(msg, "type");
  if (type == "user_message") {
    on_user_message(rt, msg);
  } else if (type == "approval") {
    std::string item = text_of(msg, "item_id");
    std::string call = text_of(msg, "tool_call_id");
    std::string decision = text_of(msg, "decision");
    // Either id is enough, but an empty one never counts as a match. A second reply to the same
    // prompt is rejected, because the first one cleared the waiting flag.
    bool matches = rt.turn && rt.turn->waiting && rt.turn->prompt_kind == "approval" && ((!item.empty() && item == rt.turn->item_id) || (!call.empty() && call == rt.turn->tool_call_id));
    if (!matches || (decision != "once" && decision != "session" && decision != "deny")) {
      Json rejected = event("prompt_response_rejected", Json{{"prompt_kind", "approval"}, {"tool_call_id", call}});
      if (!item.empty()) rejected["item_id"] = item;
      send(rt, rejected);
      return;
    }
    resolve_approval(rt, decision);
  } else if (type == "interrupt") {
    // A Stop that names a round stops that round only: sent again late, it never stops a later one.
    std::string named = text_of(msg, "request_id");
    if (rt.turn && (named.empty() || named == rt.turn->request_id)) {
      // Copied first, since ending the turn destroys the id and send can no longer add it to the
      // two events below.
      const Json round = Json{{"request_id", rt.turn->request_id}};
      end_turn_as(rt, "stopped");
      send(rt, event("interrupted", round));
      send(rt, event("turn_done", Json{{"status", "interrupted"}, {"request_id", round["request_id"]}}));
    }
  } else if (type == "set_model") {
    std::string model = text_of(msg, "model");
    if (rt.home != nullptr && !model.empty()) state(*rt.home).session(rt.session).model = model;
    send(rt, event("model_changed", Json{{"model", model}}));
  } else if (type == "set_mode") {
    std::string mode = text_of(msg, "mode");
    if (mode != "discuss" && mode != "interactive" && mode != "auto") {
      send(rt, event("error", Json{{"code", "INVALID_MODE"}, {"message", "Unknown permission mode."}}));
      return;
    }
    if (rt.home != nullptr) state(*rt.home).session(rt.session).mode = mode;
    Json resolved = Json::array();
    // Decided and reported before the approval is resolved, so the page learns which prompt was
    // settled by the mode before it sees the tool start.
    bool release = mode == "auto" && rt.turn && rt.turn->waiting && rt.turn->prompt_kind == "approval";
    if (release) resolved.push_back(rt.turn->item_id);
    send(rt, event("mode_changed", Json{{"mode", mode}, {"resolved_approval_ids", resolved}}));
    if (release) resolve_approval(rt, "once");
  } else if (type == "retry") {
    if (!rt.turn && rt.last_message) {
      // Carries the number start_turn is about to assign: after two rounds the id is "retry-3".
      // The user's message is not stored a second time, as start_turn stores nothing.
      std::string request = "retry-" + std::to_string(rt.turns + 1);
      start_turn(rt, request, text_of(*rt.last_message, "text"));
    }
  } else if (type == "question_response" || type == "plan_response" || type == "directory_response") {
    std::string item = text_of(msg, "item_id");
    // Cuts at the first underscore, so "plan_response" gives "plan". The results must equal the
    // prompt_kind values set in run_next.
    std::string kind = type.substr(0, type.find('_'));
    bool matches = rt.turn && rt.turn->waiting && rt.turn->prompt_kind == kind && !item.empty() && item == rt.turn->item_id;
    if (!matches) {
      Json rejected = event("prompt_response_rejected", Json{{"prompt_kind", text_of(msg, "prompt_kind")}, {"tool_call_id", text_of(msg, "tool_call_id")}});
      if (!item.empty()) rejected["item_id"] = item;
      send(rt, rejected);
      return;
    }
    resolve_prompt(rt, kind, msg);
  }
}

// Returns null for a socket that a newer one has replaced, which is how its late frames get
// ignored. The pointer stays valid because map entries do not move and none are erased.
Runtime* runtime_of(SoupWebsocketConnection* conn) {
  for (auto& [id, rt] : runtimes()) {
    if (rt.conn == conn) return &rt;
  }
  return nullptr;
}

void on_message(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer) {
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  Runtime* rt = runtime_of(conn);
  if (rt == nullptr) return;
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(message, &size));
  // Built with the size because the bytes in a GBytes need not end in a zero.
  on_text(*rt, std::string(data, size));
}

void on_closed(SoupWebsocketConnection* conn, gpointer) {
  // Only the link is cleared: the turn keeps running and its events go to the backlog. For a
  // replaced socket nothing is found, so the newer connection stays in place.
  if (Runtime* rt = runtime_of(conn)) rt->conn = nullptr;
  g_object_unref(conn);
}

Json ready_event(Runtime& rt, const Session& s) {
  Json data = Json::object();
  bool running = rt.turn != nullptr;
  data["session_id"] = rt.session;
  data["conversation_mode"] = s.conversation_mode;
  data["running"] = running;
  // A turn held at a prompt reports "waiting" although "running" is true as well.
  data["execution"] = Json{{"state", running ? (rt.turn->waiting ? "waiting" : "running") : settled_state(s)}, {"phase", nullptr}, {"retry", nullptr}};
  data["current_tool"] = nullptr;
  data["model"] = s.model;
  data["mode"] = s.mode;
  data["command_trust"] = Json{{"required", false}};
  data["workspace"] = s.workspace;
  data["task_tree"] = nullptr;
  data["todos"] = Json::array();
  Json prompts = Json::array();
  if (running && rt.turn->waiting && !rt.turn->pending_prompt.is_null()) {
    // Lets a page that attaches during a prompt show it and answer it, since the prompt event
    // itself is not sent again by the turn.
    Json prompt = rt.turn->pending_prompt;
    prompt["thread_id"] = rt.session;
    prompts.push_back(prompt);
  }
  data["pending_prompts"] = prompts;
  return event("ready", data);
}

}  // namespace

Json waiting_approvals() {
  Json items = Json::array();
  for (const auto& [id, rt] : runtimes()) {
    if (!rt.turn || !rt.turn->waiting || rt.turn->prompt_kind != "approval" || rt.turn->item_id.empty()) continue;
    std::string title;
    if (rt.home != nullptr) title = state(*rt.home).session(id).title;
    items.push_back(Json{{"id", rt.turn->item_id}, {"kind", "approval"}, {"title", "Allow " + rt.turn->tool + " on " + rt.turn->file},
                         {"detail", rt.turn->tool + " → " + rt.turn->file}, {"agent", "cowork"}, {"session_id", id},
                         {"session_title", title}, {"options", Json::array({"approve", "deny"})}});
  }
  return items;
}

bool answer_approval_elsewhere(const std::string& item_id, const std::string& resolution) {
  for (auto& [id, rt] : runtimes()) {
    if (!rt.turn || !rt.turn->waiting || rt.turn->prompt_kind != "approval" || rt.turn->item_id != item_id) continue;
    // Answered outside the conversation: the turn goes on (or stops) as if the page had answered.
    resolve_approval(rt, resolution == "deny" ? "deny" : "once");
    return true;
  }
  return false;
}

bool wants_file_write(const std::string& input) {
  std::string l = lower(input);
  for (const char* word : {"save", "write", "file", "保存", "文件"}) {
    // Matches inside longer words too, so "rewrite this" and "update my profile" both count as
    // requests to write.
    if (l.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string scripted_answer(const std::string& input, bool wrote_file, const std::string& file) {
  // The limit is in bytes, so a Chinese topic is cut after 26 characters of 3 bytes each, while
  // plain English keeps 80 letters.
  std::string topic = cut_utf8(input, 80);
  std::string out = "Here is a plan for **" + topic + "**.\n\n";
  out += "1. **Gather the facts** — confirm the key figures, names and times with the newsroom desk.\n";
  out += "2. **Draft the copy** — lead with the most useful point, keep sentences short for reading aloud.\n";
  out += "3. **Review** — check tone, sources and timing before it goes to the presenter.\n\n";
  out += "| Step | Owner | Time |\n|---|---|---|\n| Facts | Desk editor | 10 min |\n| Draft | Writer | 20 min |\n| Review | Producer | 10 min |\n\n";
  if (wrote_file) out += "I saved the summary to `" + file + "` in the task workspace.";
  else out += "Tell me if you want a shorter version or a translation.";
  return out;
}

void send_to_session(const std::string& session, kel::json::Json e) {
  // Uses find and not [], so an event for a session that has had no page or input is dropped
  // instead of creating an empty Runtime.
  auto it = runtimes().find(session);
  if (it != runtimes().end()) send(it->second, std::move(e));
}

bool session_running(const std::string& session) {
  auto it = runtimes().find(session);
  // True while a turn waits at a prompt, too, since the turn exists until it ends.
  return it != runtimes().end() && it->second.turn != nullptr;
}

void deliver_input(const Home& home, const std::string& session, const std::string& request_id, const std::string& text,
                   const kel::json::Json& attachments) {
  Runtime& rt = runtimes()[session];
  rt.session = session;
  // Takes the address of the Home held by the page state and not of the argument, because the
  // pointer stays in the static map after this call returns.
  rt.home = &state(home).home();
  // Takes the same route as a frame from a page, so repeated ids are recognised across both. No
  // socket is needed: events wait in the backlog until one attaches.
  on_user_message(rt, Json{{"type", "user_message"}, {"request_id", request_id}, {"text", text}, {"attachments", attachments}});
}

void attach_stream(const Home& home, SoupWebsocketConnection* conn, const StreamParams& params) {
  Runtime& rt = runtimes()[params.session];
  rt.session = params.session;
  rt.home = &state(home).home();
  if (rt.conn != nullptr && rt.conn != conn && open(rt.conn)) {
    // A newer page view took over this conversation.
    soup_websocket_connection_close(rt.conn, SOUP_WEBSOCKET_CLOSE_NORMAL, "replaced");
  }
  // This reference keeps the connection alive until on_closed drops it, so the closed handler
  // connected below has to stay paired with it.
  rt.conn = g_object_ref(conn);
  g_signal_connect(conn, "message", G_CALLBACK(on_message), nullptr);
  g_signal_connect(conn, "closed", G_CALLBACK(on_closed), nullptr);

  Session& s = state(home).session(params.session);
  // The parameters count only for a conversation that has not begun; on later attaches the stored
  // workspace, agent and conversation mode stand.
  if (s.messages.empty() && !rt.turn) {
    s.workspace = params.workspace;
    s.agent = params.agent.empty() ? "cowork" : params.agent;
    s.conversation_mode = params.conversation_mode == "chat" ? "chat" : "task";
  }
  std::string ready = kel::json::compact([&] {
    Json e = ready_event(rt, s);
    e["thread_id"] = rt.session;
    return e;
  }());
  // Sent directly and before the backlog, so the page knows the session's state before older
  // events arrive. That bypasses send, hence the thread_id added by hand above.
  soup_websocket_connection_send_text(conn, ready.c_str());
  std::int64_t now = now_ms();
  while (!rt.backlog.empty()) {
    auto [at, text] = std::move(rt.backlog.front());
    rt.backlog.pop_front();
    if (now - at <= kBacklogMs) soup_websocket_connection_send_text(conn, text.c_str());
  }
}

void attach_events(SoupWebsocketConnection* conn) {
  // The set keeps the reference, and the closed handler must erase the socket before releasing it
  // so that no dead pointer stays behind.
  event_sockets().insert(g_object_ref(conn));
  g_signal_connect(conn, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer) {
    event_sockets().erase(c);
    g_object_unref(c);
  }), nullptr);
  std::string ready = kel::json::compact(event("ready"));
  soup_websocket_connection_send_text(conn, ready.c_str());
}

}  // namespace qvm::page
