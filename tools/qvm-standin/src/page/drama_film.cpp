/*
 * Turns a project's story into segment plans and its finished clips into a composed film. A
 * production is created against a project revision, given its selected clips, priced by "estimate"
 * and started by "compose" with the receipt from that estimate. Composing adds a job to the list
 * in drama.cpp, and the manifests and local films can be read once that job is ready. Productions
 * and the visibility of outputs live in one in-memory state here, while plans are not stored but
 * computed again from the story whenever they are needed.
 */
#include "page/drama_film.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "page/drama.hpp"
#include "page/media.hpp"
#include "page/page_api.hpp"
#include "resources.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// Counted in characters and equal to the story bound in document_problem, so an imported story
// also fits into a project save.
constexpr std::size_t kLongestStory = 50000;
// Counted in bytes and tested on the raw upload, before decoding.
constexpr std::size_t kLargestStoryFile = 1024 * 1024;
// A film is priced at 4 credits plus 2 for each selected clip.
constexpr long kCreditsPerClip = 2;
constexpr long kCreditsPerFilm = 4;

// The project revision and title are taken when the production is created and do not follow later
// edits of the project.
struct Production {
  std::string id;
  std::string project;
  int project_revision = 0;
  std::string title;
  Json selections = Json::array();
  std::string job;      // the latest composition job, empty before the first
  std::string receipt;  // the estimate the next compose must name
  std::map<std::string, std::string> spent;  // receipt -> the film it started
};

struct FilmState {
  std::map<std::string, Production> productions;
  // A job without an entry counts as visible, so entries appear only once an output action has
  // been taken.
  std::map<std::string, std::string> outputs;  // job id -> "visible", "hidden" or "deleted"
};

FilmState& film() {
  static FilmState s;
  return s;
}

void reply_failure(Exchange& ex, unsigned status, const char* code, const char* message) {
  ex.reply_json(status, Json{{"error", message}, {"code", code}});
}

std::string random_id() {
  gchar* text = g_uuid_string_random();
  std::string out = text;
  g_free(text);
  return out;
}

// The search for the last character cannot fail, because text made only of white space has already
// returned empty.
std::string trim(const std::string& s) {
  const char* space = " \t\r\n";
  std::size_t a = s.find_first_not_of(space);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

// The story's sentences, each ending at a Latin or Chinese stop or at a line break.
std::vector<std::string> sentences(const std::string& story) {
  static const char* kStops[] = {"\xe3\x80\x82", "\xef\xbc\x81", "\xef\xbc\x9f", ".", "!", "?", "\n"};
  std::vector<std::string> out;
  std::string current;
  // Works on bytes: a stop is recognised by its whole UTF-8 sequence, and other bytes are copied
  // one at a time, which puts multi-byte characters back together unchanged.
  for (std::size_t i = 0; i < story.size();) {
    std::size_t stop = 0;
    for (const char* s : kStops) {
      std::size_t n = std::char_traits<char>::length(s);
      if (story.compare(i, n, s) == 0) stop = n;
    }
    if (stop == 0) {
      current += story[i++];
      continue;
    }
    current += story.substr(i, stop);
    i += stop;
    // A closing quotation mark belongs to the sentence it ends.
    for (const char* close : {"\"", "\xe2\x80\x9d", "\xe3\x80\x8d"}) {
      std::size_t n = std::char_traits<char>::length(close);
      // For the text "Go!" he said. the exclamation mark ends the first sentence, and the closing
      // quote is then taken into it. Both marks so stay in one segment, where quoted can find the
      // pair.
      if (story.compare(i, n, close) == 0) {
        current += close;
        i += n;
      }
    }
    // Blank pieces are dropped, so empty lines between paragraphs make no segments.
    if (std::string t = trim(current); !t.empty()) out.push_back(t);
    current.clear();
  }
  // Text after the last stop still counts as a sentence.
  if (std::string t = trim(current); !t.empty()) out.push_back(t);
  return out;
}

// The words between the first pair of quotation marks, as the segment's spoken line.
std::optional<std::string> quoted(const std::string& text) {
  // Curly quotes are tried before straight ones, so a curly pair wins even when a straight one
  // stands earlier. An empty or unclosed pair is passed over and the next kind is tried.
  for (auto [open, close] : {std::pair<const char*, const char*>{"\xe2\x80\x9c", "\xe2\x80\x9d"}, {"\"", "\""}}) {
    std::size_t a = text.find(open);
    if (a == std::string::npos) continue;
    a += std::char_traits<char>::length(open);
    std::size_t b = text.find(close, a);
    if (b != std::string::npos && b > a) return text.substr(a, b - a);
  }
  return std::nullopt;
}

// The segment id comes from the plan id and the position, and the line id from the segment id, so
// the two plans share no segment ids and repeated reads give the same ones.
Json segment_of(const std::string& plan, std::size_t index, const std::string& summary) {
  std::string id = drama_named_id(plan + "/segment/" + std::to_string(index));
  Json lines = Json::array();
  if (auto line = quoted(summary)) lines.push_back(Json{{"id", drama_named_id(id + "/line")}, {"text", *line}});
  return Json{{"id", id}, {"summary", summary}, {"lines", lines}};
}

// Two proposals from the project's story: one segment per sentence, or the story in three acts.
Json plans_for(const std::string& project, const Json& doc) {
  const std::string story = doc.value("story", "");
  std::vector<std::string> parts = sentences(story);
  Json plans = Json::array();
  if (parts.empty()) return plans;
  // The story is part of the seed, so editing it gives the plans new ids, while a change of title
  // or style leaves them as they were.
  const std::string seed = project + "/" + story;

  std::string scenes = drama_named_id(seed + "/scenes");
  Json each = Json::array();
  // The cap matches the 100 segments document_problem accepts, so a project with this plan applied
  // can still be saved.
  for (std::size_t i = 0; i < parts.size() && i < 100; ++i) each.push_back(segment_of(scenes, i, parts[i]));
  plans.push_back(Json{{"id", scenes}, {"title", "Scene by scene"}, {"summary", "One segment for each sentence of the story."}, {"segments", each}});

  std::string acts = drama_named_id(seed + "/acts");
  std::size_t count = std::min<std::size_t>(3, parts.size());
  Json grouped = Json::array();
  for (std::size_t a = 0; a < count; ++a) {
    std::string summary;
    // Integer division spreads the sentences over the acts without gap or overlap. Five sentences
    // in three acts give the ranges 0 to 1, 1 to 3 and 3 to 5, each without its end, so 1, 2 and 2
    // sentences. With fewer than three sentences there are only as many acts as sentences.
    for (std::size_t i = a * parts.size() / count; i < (a + 1) * parts.size() / count; ++i) summary += (summary.empty() ? "" : " ") + parts[i];
    grouped.push_back(segment_of(acts, a, summary));
  }
  plans.push_back(Json{{"id", acts}, {"title", "Three acts"}, {"summary", "Setup, turn and resolution, one segment each."}, {"segments", grouped}});
  return plans;
}

// An empty id, as a production has before its first compose, finds nothing.
std::optional<DramaJobView> job_of(const std::string& id) {
  for (const DramaJobView& job : drama_job_views()) {
    if (job.id == id) return job;
  }
  return std::nullopt;
}

std::string output_state(const std::string& job) {
  auto it = film().outputs.find(job);
  return it == film().outputs.end() ? "visible" : it->second;
}

// The output state belongs to the latest job and not to the production, so a film composed again
// after being hidden starts out visible.
Json production_record(const Production& p) {
  Json job = nullptr;
  if (!p.job.empty()) job = p.job;
  return Json{{"id", p.id}, {"projectId", p.project}, {"projectRevision", p.project_revision}, {"title", p.title},
              {"selections", p.selections}, {"compositionJobId", job}, {"output", p.job.empty() ? "visible" : output_state(p.job)}};
}

// Reads the ratio the project has now. If the project has been deleted, the canvas falls back to
// 1920x1080.
std::string canvas_of(const std::string& project) {
  const Json* doc = drama_project(project);
  std::string ratio = doc ? doc->value("aspectRatio", "16:9") : "16:9";
  if (ratio == "9:16") return "1080x1920";
  if (ratio == "1:1") return "1080x1080";
  return "1920x1080";
}

// Compares with the latest composition only, so a job that was replaced by a newer compose finds
// no production. The pointer stays good because productions are not erased.
const Production* production_of_job(const std::string& job) {
  for (const auto& [id, p] : film().productions) {
    if (p.job == job) return &p;
  }
  return nullptr;
}

// What a composed film holds: the canvas and the chosen clip of each segment, in order.
Json manifest_of(const Production& p, const DramaJobView& job) {
  return Json{{"schemaVersion", 1}, {"productionId", p.id}, {"assetId", job.asset}, {"canvas", canvas_of(p.project)}, {"segments", p.selections}};
}

// The films kept on this computer: every composition that finished, under an id of its own, each
// with the playback record's fields.
Json local_record(const Production& p, const DramaJobView& job) {
  // Without the sample video the record is null and is passed on as it is, because no fields
  // should be added to it.
  Json out = drama_video_record(drama_named_id(job.id + "/local"), "local");
  if (out.is_null()) return out;
  out["productionId"] = p.id;
  out["projectId"] = p.project;
  out["title"] = p.title;
  return out;
}

// Pairs a pointer to the stored production with a copy of its job, so the job state in a pair is
// the one from this call.
std::vector<std::pair<const Production*, DramaJobView>> finished_films() {
  std::vector<std::pair<const Production*, DramaJobView>> out;
  for (const DramaJobView& job : drama_job_views()) {
    const Production* p = production_of_job(job.id);
    if (p && job.kind == "composition" && job.state == "ready") out.emplace_back(p, job);
  }
  return out;
}

}  // namespace

// A lower-case UUID named by its seed, so a plan and its segments keep their ids between reads.
std::string drama_named_id(const std::string& seed) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, seed.data(), static_cast<gssize>(seed.size()));
  std::string h = digest;
  g_free(digest);
  // Cuts the digest into groups of 8, 4, 4, 4 and 12 characters. The digits 5 and 8 take the place
  // of digest characters 12 and 16, where a UUID keeps its version and variant. The result is 36
  // characters long, the length the create handlers ask for.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-5" + h.substr(13, 3) + "-8" + h.substr(17, 3) + "-" + h.substr(20, 12);
}

// The film of a production's latest finished composition: its manifest, naming the production.
void drama_production_manifest(Exchange& ex) {
  auto it = film().productions.find(ex.params.at(0));
  // An unknown production gives no job here, so the test below covers it, and the iterator is used
  // only when a job was found.
  auto job = it == film().productions.end() ? std::nullopt : job_of(it->second.job);
  if (!job || job->state != "ready") return reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "The film is not ready.");
  ex.reply_json(SOUP_STATUS_OK, manifest_of(it->second, *job));
}

// A story file becomes the project's story text: UTF-8 (a byte-order mark dropped) or, failing
// that, GB18030 as Chinese editors often save it; line ends become "\n".
void drama_import_story(Exchange& ex) {
  std::string name = query_value(ex, "name");
  // The body is the raw file, not JSON. The text is only sent back; the project changes when the
  // caller saves it.
  std::string data = ex.request_body();
  if (name.empty() || data.size() > kLargestStoryFile) {
    return reply_failure(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", "Invalid or oversized short-drama text.");
  }
  // trim does not know this mark, so left in place it would become the first character of the
  // story.
  if (data.rfind("\xef\xbb\xbf", 0) == 0) data.erase(0, 3);
  // UTF-8 is tried first because its bytes can often be read as GB18030 too, which would give
  // wrong characters without an error.
  if (!g_utf8_validate(data.data(), static_cast<gssize>(data.size()), nullptr)) {
    gsize written = 0;
    gchar* converted = g_convert(data.data(), static_cast<gssize>(data.size()), "UTF-8", "GB18030", nullptr, &written, nullptr);
    if (!converted) return reply_failure(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", "Invalid or oversized short-drama text.");
    // The written length is used, so a zero byte inside the text is kept and can be refused below
    // instead of cutting the story short.
    data.assign(converted, written);
    g_free(converted);
  }
  std::string story;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r') {
      story += '\n';
      // Skips the second half of a "\r\n" pair, so it makes one line end and not two; a lone "\r"
      // also becomes "\n".
      if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      story += data[i];
    }
  }
  story = trim(story);
  // The search for a zero byte must come before the count, since g_utf8_strlen stops at one and
  // would report too short a length. The limit applies to the trimmed text.
  if (story.empty() || story.find('\0') != std::string::npos ||
      static_cast<std::size_t>(g_utf8_strlen(story.data(), static_cast<gssize>(story.size()))) > kLongestStory) {
    return reply_failure(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", "Invalid or oversized short-drama text.");
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"name", name}, {"story", story}});
}

void drama_plans(Exchange& ex) {
  const std::string& id = ex.params.at(0);
  const Json* doc = drama_project(id);
  if (!doc) return reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such short drama.");
  // The revision is sent along because drama_plan_apply needs it to tell that the project has not
  // changed since.
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"projectId", id}, {"revision", doc->value("revision", 0)}, {"plans", plans_for(id, *doc)}});
}

// A plan applies only to the revision it was proposed for; its segments replace the project's.
void drama_plan_apply(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const std::string& id = ex.params.at(0);
  Json* doc = drama_project(id);
  if (!doc) return reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such short drama.");
  int current = doc->value("revision", 0);
  if (body->value("revision", -1) != current) return reply_failure(ex, SOUP_STATUS_CONFLICT, "drama_conflict", "The short drama changed elsewhere.");
  const std::string plan = body->value("id", "");
  // The plans are computed again and matched by id, which works because an unchanged story gives
  // the same ids. The full list exists before the loop starts, so the stored document can be
  // edited inside it.
  for (const Json& p : plans_for(id, *doc)) {
    if (p["id"] != plan) continue;
    (*doc)["segments"] = p["segments"];
    (*doc)["revision"] = current + 1;
    return ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"project", *doc}});
  }
  reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such storyboard plan.");
}

void drama_productions(Exchange& ex) {
  std::string project = query_value(ex, "projectId");
  Json list = Json::array();
  for (const auto& [id, p] : film().productions) {
    if (project.empty() || p.project == project) list.push_back(production_record(p));
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"productions", list}});
}

// Creating the same production id again answers the stored one, so a retried request is safe.
void drama_production_create(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const std::string id = body->value("id", "");
  const std::string project = body->value("projectId", "");
  if (id.size() != 36) return reply_failure(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", "Invalid short-drama identity.");
  // Tested before the project and its revision, so a repeated create is answered even when the
  // project has since been edited or deleted.
  if (auto it = film().productions.find(id); it != film().productions.end()) {
    return ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"production", production_record(it->second)}});
  }
  const Json* doc = drama_project(project);
  if (!doc) return reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such short drama.");
  if (body->value("projectRevision", -1) != doc->value("revision", 0)) {
    return reply_failure(ex, SOUP_STATUS_CONFLICT, "drama_conflict", "The short drama changed elsewhere.");
  }
  Production p;
  p.id = id;
  p.project = project;
  p.project_revision = doc->value("revision", 0);
  // The project's title is used only when the body has none; an empty title that was sent is kept.
  p.title = body->value("title", doc->value("title", ""));
  film().productions[id] = p;
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"production", production_record(p)}});
}

// Each chosen clip must be a finished clip of its segment in the production's project.
void drama_production_selections(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  auto it = film().productions.find(body->value("productionId", ""));
  if (it == film().productions.end()) return reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such production.");
  const Json selections = body->value("selections", Json());
  if (!selections.is_array() || selections.empty() || selections.size() > 100) {
    return reply_failure(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", "Invalid or oversized short-drama collection.");
  }
  // One copy of the job list serves the whole check, so each selection is judged at the same
  // moment.
  std::vector<DramaJobView> jobs = drama_job_views();
  std::set<std::string> segments;
  for (const Json& s : selections) {
    // An entry that is not an object gets empty ids. No job has an empty asset id, so it is
    // refused below.
    std::string segment = s.is_object() ? s.value("segmentId", "") : "";
    std::string asset = s.is_object() ? s.value("assetId", "") : "";
    bool ready = std::any_of(jobs.begin(), jobs.end(), [&](const DramaJobView& j) {
      return j.kind == "clip" && j.project == it->second.project && j.segment == segment && j.asset == asset && j.state == "ready";
    });
    // A segment may be chosen only once, and one bad entry refuses the request before anything is
    // stored.
    if (!ready || !segments.insert(segment).second) return reply_failure(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", "Invalid short-drama identity.");
  }
  it->second.selections = selections;
  // The price depends on the number of clips, so the old estimate must not pay for the new choice.
  // Receipts already spent are kept.
  it->second.receipt.clear();
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"production", production_record(it->second)}});
}

// "estimate" prices the chosen clips and hands out the receipt "compose" must name; a receipt is
// spent by the film it started (a compose sent again with it answers that film, so a retry after a
// lost answer is charged once) and is void once the choice changes.
void drama_production_action(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  auto it = film().productions.find(ex.params.at(0));
  if (it == film().productions.end()) return reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such production.");
  Production& p = it->second;
  const std::string& action = ex.params.at(1);
  // Both actions need a choice of clips, so a production without selections can be neither priced
  // nor composed.
  if (p.selections.empty()) return reply_failure(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", "Invalid or oversized short-drama collection.");
  if (action == "estimate") {
    // A new estimate replaces the receipt of the one before, which can then no longer start a
    // film. Three clips give a maximum of 4 + 2 * 3 = 10.
    p.receipt = random_id();
    long maximum = kCreditsPerFilm + kCreditsPerClip * static_cast<long>(p.selections.size());
    return ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"id", p.id}, {"maximum", maximum}, {"receipt", p.receipt}});
  }
  if (action != "compose") return reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such production action.");
  // Must come before the two tests below: composing clears the receipt, so a repeated compose
  // would otherwise get a conflict instead of the film it started.
  if (auto spent = p.spent.find(body->value("receipt", "")); spent != p.spent.end()) {
    auto job = job_of(spent->second);
    ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"id", p.id}, {"job", Json{{"id", spent->second}, {"kind", "composition"}, {"state", job ? job->state : "queued"}}}});
    return answer_order_slowly(ex, {spent->second});
  }
  // The test for an empty receipt is needed because a body without one also reads as empty, and
  // the two would match before any estimate was made.
  if (p.receipt.empty() || body->value("receipt", "") != p.receipt) {
    return reply_failure(ex, SOUP_STATUS_CONFLICT, "drama_conflict", "The credit confirmation is out of date.");
  }
  // Refusing here leaves the receipt unspent, so it can still be used once the running film is
  // ready.
  if (auto job = job_of(p.job); job && job->state != "ready" && job->state != "failed" && job->state != "stopped") {
    return reply_failure(ex, SOUP_STATUS_CONFLICT, "drama_conflict", "This film is already being composed.");
  }
  p.job = drama_add_composition(p.project);
  // The receipt has to be recorded before it is cleared on the next line, as it is the key that a
  // repeated compose is found by.
  p.spent[p.receipt] = p.job;
  p.receipt.clear();
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"id", p.id}, {"job", Json{{"id", p.job}, {"kind", "composition"}, {"state", "queued"}}}});
  answer_order_slowly(ex, {p.job});
}

void drama_job_manifest(Exchange& ex) {
  const std::string& id = ex.params.at(0);
  auto job = job_of(id);
  const Production* p = production_of_job(id);
  // The job must be known, ready and some production's latest composition; a clip's job id fails
  // because no production names it.
  if (!job || !p || job->state != "ready") return reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "The film is not ready.");
  Json out = manifest_of(*p, *job);
  out["jobId"] = id;
  ex.reply_json(SOUP_STATUS_OK, out);
}

void drama_local_compositions(Exchange& ex) {
  Json list = Json::array();
  for (const auto& [p, job] : finished_films()) {
    if (Json record = local_record(*p, job); !record.is_null()) list.push_back(record);
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"compositions", list}});
}

void drama_local_composition_manifest(Exchange& ex) {
  const std::string& id = ex.params.at(0);
  for (const auto& [p, job] : finished_films()) {
    // The local id is a hash and cannot be turned back into a job id, so each finished film's id
    // is derived again and compared.
    if (drama_named_id(job.id + "/local") != id) continue;
    Json out = manifest_of(*p, job);
    out["id"] = id;
    return ex.reply_json(SOUP_STATUS_OK, out);
  }
  reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such film on this computer.");
}

// Hide and restore toggle a finished output; a deleted one stays deleted.
void drama_output_action(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const std::string& kind = ex.params.at(0);
  const std::string& id = ex.params.at(1);
  auto job = job_of(id);
  // The kind in the route must be the job's own, so a clip cannot be changed through the
  // composition route or the other way round.
  if (!job || job->kind != kind || job->state != "ready") return reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such output.");
  static const std::map<std::string, std::string> kStates = {{"hide", "hidden"}, {"restore", "visible"}, {"delete", "deleted"}};
  auto next = kStates.find(body->value("action", ""));
  if (next == kStates.end()) return reply_failure(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", "Unknown output action.");
  // Stands before the write, so neither "restore" nor a second "delete" gets past a deletion.
  // Hiding an output that is already hidden succeeds and changes nothing.
  if (output_state(id) == "deleted") return reply_failure(ex, SOUP_STATUS_CONFLICT, "drama_conflict", "This output was deleted.");
  // Only the mark changes, also for "delete": the job itself stays in the job list.
  film().outputs[id] = next->second;
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"kind", kind}, {"id", id}, {"state", next->second}});
}

}  // namespace standin::page
