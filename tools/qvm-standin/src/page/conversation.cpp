/*
 * Answers the conversation routes: uploads, recorded artifacts, the unattended switch, other
 * versions of an answer, branches and usage figures. Sessions live in the shared PageState, which
 * st reaches through the service's home. Handlers that need an existing chat go through existing,
 * json_of and answer_at in turn; each sends its own error, so the caller just returns. Changes to
 * an answer end in announce_answers, which sends the session's messages anew. Turns in requests
 * count answers from 1, while the versions of one answer count from 0.
 */
#include "page/conversation.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>

#include "page/agent.hpp"
#include "page/page_state.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// Both limits are inclusive: a PDF of exactly 52,428,800 bytes still passes, and one byte more is
// refused.
constexpr std::size_t kPdfLimit = 50u * 1024 * 1024;
constexpr std::size_t kOfficeLimit = 100u * 1024 * 1024;

PageState& st(Exchange& ex) { return state(ex.service.home); }

// The flattened bytes are owned here and must be released, so they are copied out first. GLib may
// return null data for an empty body, and the empty literal keeps the string constructor from
// getting a null pointer.
std::string body_of(Exchange& ex) {
  SoupMessageBody* body = soup_server_message_get_request_body(ex.msg);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

std::optional<Json> json_of(Exchange& ex) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object either, so one
  // test catches broken text, an empty body, arrays and plain values.
  Json parsed = Json::parse(body_of(ex), nullptr, false);
  if (!parsed.is_object()) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "the body must be a JSON object");
    return std::nullopt;
  }
  return parsed;
}

std::string query_value(Exchange& ex, const char* key) {
  GUri* uri = soup_server_message_get_uri(ex.msg);
  const char* query = g_uri_get_query(uri);
  if (query == nullptr) return {};
  GHashTable* table = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (table == nullptr) return {};
  auto* value = static_cast<const char*>(g_hash_table_lookup(table, key));
  // The table owns the value, so it has to be copied before the table is released. An absent key
  // and an empty value both come back as an empty string.
  std::string out = value ? value : "";
  g_hash_table_unref(table);
  return out;
}

Session* existing(Exchange& ex) {
  Session* s = st(ex).find(ex.params.at(0));
  if (s == nullptr) ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"ok", false}, {"error", "no such session"}});
  return s;
}

// Compares from the back and lowers only the letters of s, so the suffix must be given in lower
// case: "Plan.PDF" matches ".pdf". The length test comes first because std::equal would otherwise
// read past the start of s.
bool ends_with(const std::string& s, const char* suffix) {
  std::string_view tail(suffix);
  return s.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), s.rbegin(), [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::string random_id() {
  static std::mt19937_64 gen{std::random_device{}()};
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string id;
  for (int i = 0; i < 12; ++i) id += digits[gen() % 36];
  return id;
}

// The upload is kept only as its description: the stand-in writes no user files.
void upload(Exchange& ex, bool pdf) {
  st(ex).session(ex.params.at(0));
  std::string name = query_value(ex, "name");
  if (name.empty()) name = "file.pdf";
  std::string bytes = body_of(ex);
  bool docx = ends_with(name, ".docx");
  bool xlsx = ends_with(name, ".xlsx");
  // The PDF route takes .pdf alone, the office route .docx or .xlsx. A missing name became
  // "file.pdf" above, so the office route refuses it here.
  if (pdf ? !ends_with(name, ".pdf") : !(docx || xlsx)) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "this file type is not supported"}});
    return;
  }
  if (bytes.empty()) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "the file is empty"}});
    return;
  }
  if (bytes.size() > (pdf ? kPdfLimit : kOfficeLimit)) {
    ex.reply_json(SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, Json{{"ok", false}, {"error", "the file is too large"}});
    return;
  }
  // rfind with position 0 can match only at the start, so it tests the prefix without searching
  // the whole file.
  if (pdf && bytes.rfind("%PDF-", 0) != 0) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "the file is not a PDF document"}});
    return;
  }
  Json attachment{{"id", "att-" + random_id()}, {"name", name}, {"kind", pdf ? "pdf" : (docx ? "docx" : "xlsx")}, {"size", bytes.size()}};
  if (pdf) attachment["pages"] = pdf_page_count(bytes);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"schema_version", 1}, {"attachment", attachment}});
}

// The pointers lead into s.messages and hold only until that vector is changed.
std::vector<StoredMessage*> answers(Session& s) {
  std::vector<StoredMessage*> out;
  for (StoredMessage& m : s.messages) {
    if (m.role == "assistant") out.push_back(&m);
  }
  return out;
}

// The n-th answer (1-based) of a chat, or null (and the reply) when there is none.
StoredMessage* answer_at(Exchange& ex, Session& s, const Json& body, const char* key) {
  auto list = answers(s);
  // A missing key reads as 0, which the range test refuses along with numbers past the last
  // answer.
  int n = body.value(key, 0);
  if (n < 1 || n > static_cast<int>(list.size())) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, std::string(key) + " names no answer");
    return nullptr;
  }
  return list[static_cast<std::size_t>(n - 1)];
}

void announce_answers(const Session& s) {
  send_to_session(s.id, Json{{"type", "chat_answers"}, {"data", Json{{"messages", messages_json(s)}}}});
}

}  // namespace

// Counts page objects by their text, without parsing the PDF. The marker also begins "/Type
// /Pages", the page tree node, so a match followed by 's' is skipped: one "/Type /Pages" and two
// "/Type /Page" give 2.
int pdf_page_count(std::string_view bytes) {
  int pages = 0;
  std::size_t at = 0;
  constexpr std::string_view marker = "/Type /Page";
  while ((at = bytes.find(marker, at)) != std::string_view::npos) {
    at += marker.size();
    if (at >= bytes.size() || bytes[at] != 's') ++pages;
  }
  return pages;
}

void upload_pdf(Exchange& ex) { upload(ex, true); }
void upload_office(Exchange& ex) { upload(ex, false); }

void conversation_artifacts(Exchange& ex, Json& list) {
  Session* s = st(ex).find(ex.params.at(0));
  if (s == nullptr) return;
  for (const std::string& path : s->artifacts) {
    // With no slash in the path, rfind gives npos, and adding 1 wraps it to 0, so the whole path
    // becomes the name. "out/cut.mp4" gives "cut.mp4".
    list.push_back(Json{{"name", path.substr(path.rfind('/') + 1)}, {"path", path}, {"role", "deliverable"}, {"modified_at", iso_time(s->updated_ms)}});
  }
}

bool conversation_artifact_read(Exchange& ex) {
  Session* s = st(ex).find(ex.params.at(0));
  std::string path = query_value(ex, "path");
  // False means that no reply was sent, so the caller still has to answer. The path must equal a
  // recorded artifact exactly.
  if (s == nullptr || std::find(s->artifacts.begin(), s->artifacts.end(), path) == s->artifacts.end()) return false;
  if (ends_with(path, ".mp4")) {
    // A stable media id per conversation and file, in the version-4 form the media route takes.
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, (s->id + "/" + path).c_str(), -1);
    // The digest has 64 hex digits; the first 32 are enough for a UUID.
    std::string hex(digest, 32);
    g_free(digest);
    hex[12] = '4';
    // The variant digit of a UUID must be 8, 9, a or b. The hash digit picks one by its remainder:
    // 'e' is 14, 14 % 4 is 2, so it becomes 'a'.
    hex[16] = "89ab"[std::string("0123456789abcdef").find(hex[16]) % 4];
    std::string uuid = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20, 12);
    ex.reply_json(SOUP_STATUS_OK, Json{{"type", "video"}, {"path", path}, {"mime_type", "video/mp4"}, {"url", "/v1/media/artifacts/" + uuid + "/output.mp4"}});
    return true;
  }
  // The stand-in writes no user files: a recorded file previews as the round's last answer.
  std::string content;
  for (const StoredMessage& m : s->messages) {
    if (m.role == "assistant") content = m.text;
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"type", "text"}, {"path", path}, {"content", content}});
  return true;
}

void artifact_reveal(Exchange& ex) {
  Session* s = existing(ex);
  if (s == nullptr) return;
  auto body = json_of(ex);
  if (!body) return;
  std::string path = body->value("path", "");
  if (std::find(s->artifacts.begin(), s->artifacts.end(), path) == s->artifacts.end()) {
    ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"ok", false}, {"error", "no such artifact"}});
    return;
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void unattended_get(Exchange& ex) {
  // Uses find, so asking about an unknown chat answers false and does not create it.
  Session* s = st(ex).find(ex.params.at(0));
  ex.reply_json(SOUP_STATUS_OK, Json{{"unattended", s != nullptr && s->unattended}});
}

void unattended_set(Exchange& ex) {
  auto body = json_of(ex);
  if (!body) return;
  auto it = body->find("unattended");
  if (it == body->end() || !it->is_boolean()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "unattended must be a boolean");
  Session& s = st(ex).session(ex.params.at(0));
  s.unattended = it->get<bool>();
  ex.reply_json(SOUP_STATUS_OK, Json{{"unattended", s.unattended}});
}

void regenerate(Exchange& ex) {
  Session* s = existing(ex);
  if (s == nullptr) return;
  auto body = json_of(ex);
  if (!body) return;
  StoredMessage* answer = answer_at(ex, *s, *body, "turn");
  if (answer == nullptr) return;
  // The first time, the original text is saved as version 0. An answer "Hi" then holds "Hi" and
  // "Take 2: Hi" with chosen 1; another call adds "Take 3: Hi" with chosen 2. Building on front()
  // keeps the prefixes from piling up.
  if (answer->alternatives.empty()) answer->alternatives.push_back(answer->text);
  int take = static_cast<int>(answer->alternatives.size()) + 1;
  answer->alternatives.push_back("Take " + std::to_string(take) + ": " + answer->alternatives.front());
  answer->chosen = static_cast<int>(answer->alternatives.size()) - 1;
  s->updated_ms = now_ms();
  announce_answers(*s);
  ex.reply_json(SOUP_STATUS_OK, Json{{"session_id", s->id}});
}

void select_answer(Exchange& ex) {
  Session* s = existing(ex);
  if (s == nullptr) return;
  auto body = json_of(ex);
  if (!body) return;
  StoredMessage* answer = answer_at(ex, *s, *body, "question_turn");
  if (answer == nullptr) return;
  int pick = body->value("answer_turn", -1);
  // An answer never regenerated has no stored versions but still counts as one, so 0 is a valid
  // pick for it.
  int count = std::max<int>(1, static_cast<int>(answer->alternatives.size()));
  if (pick < 0 || pick >= count) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "answer_turn names no answer");
  answer->chosen = pick;
  announce_answers(*s);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void branch(Exchange& ex) {
  Session* s = existing(ex);
  if (s == nullptr) return;
  auto body = json_of(ex);
  if (!body) return;
  StoredMessage* answer = answer_at(ex, *s, *body, "answer_turn");
  if (answer == nullptr) return;
  Session copy = *s;
  std::string id = random_id();
  // answer points into the original chat, not the copy, so its place in the copy is found by
  // comparing text, request id and role.
  auto end = std::find_if(copy.messages.begin(), copy.messages.end(), [&](const StoredMessage& m) { return m.text == answer->text && m.request_id == answer->request_id && m.role == "assistant"; });
  // Erasing from end + 1 keeps the chosen answer as the last message of the branch.
  if (end != copy.messages.end()) copy.messages.erase(end + 1, copy.messages.end());
  Session& made = st(ex).session(id);
  std::string title = s->title;
  // The assignment overwrites every field, the id included, so the id, title, pin and time must be
  // set after it.
  made = copy;
  made.id = id;
  made.title = "Branch: " + title;
  made.pinned = false;
  made.updated_ms = now_ms();
  ex.reply_json(SOUP_STATUS_OK, Json{{"session_id", id}});
}

void task_model_usage(Exchange& ex) {
  std::string task = query_value(ex, "task");
  std::int64_t tokens = 0;
  int calls = 0;
  for (const auto& [id, s] : st(ex).sessions()) {
    // An empty task adds up all sessions, and an unknown one matches none and gives zeros.
    if (!task.empty() && id != task) continue;
    tokens += s.tokens;
    for (const StoredMessage& m : s.messages) calls += m.role == "assistant" ? 1 : 0;
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"timezone", "Asia/Shanghai"},
                                     {"schema_version", 1},
                                     {"summary", Json{{"calls", calls}, {"unknown_cost_calls", 0}, {"total_tokens", tokens}}},
                                     {"rows", Json::array()}});
}

void model_display_prices(Exchange& ex) {
  constexpr double kMultipliers[] = {1.0, 0.5, 3.0};
  // Multipliers are matched to kModels by position. This stops the build when the lengths differ,
  // but a reordering of kModels has to be followed by hand.
  static_assert(std::size(kMultipliers) == std::size(kModels));
  Json prices = Json::array();
  for (std::size_t i = 0; i < std::size(kModels); ++i) prices.push_back(Json{{"model", kModels[i].id}, {"multiplier", kMultipliers[i]}});
  ex.reply_json(SOUP_STATUS_OK, Json{{"prices", prices}});
}

}  // namespace standin::page
