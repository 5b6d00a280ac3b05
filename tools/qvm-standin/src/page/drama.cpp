/*
 * Serves short-drama projects and the jobs made for them from one in-memory state that lasts as
 * long as the process. Projects are JSON documents keyed by id; a save or delete must name the
 * stored revision, and an accepted save raises it by one. Starting a clip only appends a job with
 * its start time, and the state is worked out from the clock whenever it is read, so no timer or
 * worker moves a job on. Capacity, paging, playback and the views handed to the film and cloud
 * handlers read that same job list.
 */
#include "page/drama.hpp"
#include "page/drama_subjects.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "page/media.hpp"
#include "page/page_api.hpp"
#include "resources.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// A job stores no state, only the start time from which job_state works it out. The asset id is
// fixed at creation, but job_record shows it only once the job is ready.
struct ClipJob {
  std::string id;
  std::string project;
  std::string segment;
  std::string asset;
  gint64 started_us = 0;
  std::string kind = "clip";
  std::string request;  // the page's request id of a clip, empty for other jobs
};

// Projects are sorted by id. Jobs stay in order of creation and are not removed when their project
// is deleted, so drama_jobs gets the newest first by walking backwards.
struct DramaState {
  std::map<std::string, Json> projects;
  std::vector<ClipJob> jobs;
};

// The limit covers jobs of either kind that are not ready yet, compositions included.
constexpr int kCapacity = 4;
constexpr std::size_t kJobsPerPage = 2;
constexpr int kCreditsPerSecond = 3;

DramaState& drama() {
  static DramaState s;
  return s;
}

std::string new_id() { return random_uuid(); }

// Maps the age in seconds to a state: at 2.5 s a job is "submitting", and from 6 s on it stays
// "ready". The monotonic clock keeps a change of the system time from moving a job backwards.
std::string job_state(const ClipJob& job) {
  double age = static_cast<double>(g_get_monotonic_time() - job.started_us) / 1e6;
  if (age < 1) return "queued";
  if (age < 2) return "preparing";
  if (age < 3) return "submitting";
  if (age < 5) return "processing";
  if (age < 6) return "saving";
  return "ready";
}

bool is_active(const ClipJob& job) { return job_state(job) != "ready"; }

void reply_drama_error(Exchange& ex, unsigned status, const char* code, const char* message) {
  ex.reply_json(status, Json{{"error", message}, {"code", code}});
}

// Counts characters, not bytes, so 200 Chinese characters pass a limit of 200. The UTF-8 check
// must come first because g_utf8_strlen is only defined for valid text. A missing key and a value
// that is not a string both fail.
bool text_fits(const Json& doc, const char* key, std::size_t longest) {
  auto it = doc.find(key);
  if (it == doc.end()) return false;
  if (!it->is_string()) return false;
  const std::string& text = it->get_ref<const std::string&>();
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
         static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size()))) <= longest &&
         text.find('\0') == std::string::npos;
}

// The bounds the service keeps for a project document; empty when it holds them.
const char* document_problem(const Json& doc) {
  // The value calls further down throw on anything but an object, so this test has to come first.
  if (!doc.is_object()) return "Expected a short-drama document.";
  if (!text_fits(doc, "title", 200) || !text_fits(doc, "story", 50000) || !text_fits(doc, "style", 2000)) return "Invalid or oversized short-drama text.";
  // A missing field reads as null and then fails the type test, so absent and mistyped values get
  // the same answer.
  const Json target = doc.value("targetSeconds", Json());
  if (!target.is_number() || target.get<double>() < 3 || target.get<double>() > 300 || !doc.value("revision", Json()).is_number_integer()) {
    return "Invalid short-drama duration or revision.";
  }
  const Json segments = doc.value("segments", Json());
  if (!segments.is_array() || segments.size() > 100) return "Invalid or oversized short-drama collection.";
  std::set<std::string> ids;
  for (const Json& segment : segments) {
    // insert reports false for an id already in the set, so a repeated segment id is refused like
    // a missing one.
    if (!segment.is_object() || !segment.value("id", Json()).is_string() || !ids.insert(segment["id"].get<std::string>()).second) {
      return "Invalid short-drama identity.";
    }
  }
  const std::string ratio = doc.value("aspectRatio", "");
  if ((ratio != "16:9" && ratio != "9:16" && ratio != "1:1") || !doc.value("nativeAudio", Json()).is_boolean()) return "Invalid short-drama output settings.";
  return story_subjects_problem(doc);
}

Json job_record(const ClipJob& job) {
  Json out{{"id", job.id}, {"kind", job.kind}, {"projectId", job.project}, {"segmentId", job.segment}, {"state", job_state(job)}};
  if (job_state(job) == "ready") out["assetId"] = job.asset;
  return out;
}

}  // namespace

// Points into the map, so a change through it edits the stored document, as drama_plan_apply does.
// The pointer survives the adding and deleting of other projects and ends when this one is
// deleted.
Json* drama_project(const std::string& id) {
  auto it = drama().projects.find(id);
  return it == drama().projects.end() ? nullptr : &it->second;
}

std::vector<std::string> drama_project_ids() {
  std::vector<std::string> out;
  for (const auto& [id, doc] : drama().projects) out.push_back(id);
  return out;
}

// Copies the jobs, oldest first, with the state each has at this moment. A view does not move on
// afterwards, so callers fetch a new list for each request.
std::vector<DramaJobView> drama_job_views() {
  std::vector<DramaJobView> out;
  for (const ClipJob& job : drama().jobs) out.push_back({job.id, job.kind, job.project, job.segment, job.asset, job_state(job)});
  return out;
}

// Capacity is not checked here, yet the job counts towards it until it is ready. The segment and
// request id stay empty, so a clip request cannot be matched to it.
std::string drama_add_composition(const std::string& project) {
  ClipJob job{new_id(), project, "", new_id(), g_get_monotonic_time(), "composition", ""};
  drama().jobs.push_back(job);
  return job.id;
}

void drama_status(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"cloud", !media_fault_cloud_off()}}); }

void drama_documents(Exchange& ex) {
  Json list = Json::array();
  for (const auto& [id, doc] : drama().projects) list.push_back(doc);
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"documents", list}});
}

void drama_project_create(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string id = body->value("id", "");
  if (id.size() != 36) return reply_drama_error(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", "Invalid short-drama identity.");
  // A known id answers the stored project unchanged and ignores the title and ratio sent, so a
  // repeated create cannot reset later edits.
  if (auto it = drama().projects.find(id); it != drama().projects.end()) {
    return ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"project", it->second}, {"cloud", true}});
  }
  Json doc{{"id", id}, {"revision", 1}, {"title", body->value("title", "")}, {"story", ""}, {"style", ""}, {"targetSeconds", 30},
           {"aspectRatio", body->value("aspectRatio", "16:9")}, {"nativeAudio", true}, {"segments", Json::array()}, {"updatedAt", "2026-12-13T09:00:00Z"}};
  // The new document goes through the same bounds as a save, which is what checks the title and
  // ratio taken from the body.
  if (const char* problem = document_problem(doc)) return reply_drama_error(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", problem);
  drama().projects[id] = doc;
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"project", doc}, {"cloud", true}});
}

// A save names the revision it builds on and is stored as the next one.
void drama_project_save(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const std::string& id = ex.params.at(0);
  auto it = drama().projects.find(id);
  if (it == drama().projects.end()) return reply_drama_error(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such short drama.");
  if (const char* problem = document_problem(*body)) return reply_drama_error(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", problem);
  if (body->value("id", "") != id) return reply_drama_error(ex, SOUP_STATUS_BAD_REQUEST, "drama_invalid", "Invalid short-drama identity.");
  int current = it->second.value("revision", 0);
  // With revision 3 stored, a save naming 3 is kept as 4, and another one still naming 3 gets the
  // conflict instead of overwriting the first.
  if (body->value("revision", -1) != current) return reply_drama_error(ex, SOUP_STATUS_CONFLICT, "drama_conflict", "The short drama changed elsewhere.");
  Json doc = *body;
  doc["revision"] = current + 1;
  // The body replaces the whole document, so a field left out of it is gone afterwards.
  it->second = doc;
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"project", doc}});
}

void drama_project_delete(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const std::string& id = ex.params.at(0);
  auto it = drama().projects.find(id);
  if (it == drama().projects.end()) return reply_drama_error(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such short drama.");
  int revision = it->second.value("revision", 0);
  // A missing expectedRevision reads as -1, which matches no stored revision, since those start at
  // 1 and only rise.
  if (body->value("expectedRevision", -1) != revision) return reply_drama_error(ex, SOUP_STATUS_CONFLICT, "drama_conflict", "The short drama changed elsewhere.");
  drama().projects.erase(it);
  // The id refers to the route parameter and not to the erased map key, so it can still be used
  // here.
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"id", id}, {"revision", revision + 1}, {"state", "deleted"}});
}

void drama_capacity(Exchange& ex) {
  // Generation starts and compositions add jobs without looking at the limit, so the active count
  // can pass it; max keeps the remaining count from going below zero.
  int active = static_cast<int>(std::count_if(drama().jobs.begin(), drama().jobs.end(), is_active));
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"limit", kCapacity}, {"active", active}, {"remaining", std::max(0, kCapacity - active)}});
}

// The most a project's clips may cost: every segment at its planned length.
void drama_estimate(Exchange& ex) {
  auto it = drama().projects.find(ex.params.at(0));
  if (it == drama().projects.end()) return reply_drama_error(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such short drama.");
  const Json& doc = it->second;
  // A project without segments is priced as if it had one. For 30 seconds and 4 segments the
  // maximum is 30 * 3 + 4 * 5 = 110; without segments it is 95.
  std::size_t segments = std::max<std::size_t>(1, doc.value("segments", Json::array()).size());
  double seconds = doc.value("targetSeconds", 30.0);
  long maximum = static_cast<long>(seconds * kCreditsPerSecond) + static_cast<long>(segments) * 5;
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"id", it->first}, {"maximum", maximum}});
}

// Starting a generation the user priced makes a clip job for the project's first segment.
void drama_generation_start(Exchange& ex) {
  // The body only has to parse; no field of it is used.
  if (!json_body(ex)) return;
  auto it = drama().projects.find(ex.params.at(0));
  if (it == drama().projects.end()) return reply_drama_error(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such short drama.");
  Json segments = it->second.value("segments", Json::array());
  // Without a usable first segment the job is still made, with an empty segment id.
  std::string segment = segments.empty() || !segments[0].is_object() ? std::string() : segments[0].value("id", "");
  drama().jobs.push_back(ClipJob{new_id(), it->first, segment, new_id(), g_get_monotonic_time(), "clip", ""});
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"id", it->first}, {"job", job_record(drama().jobs.back())}});
  answer_order_slowly(ex, {drama().jobs.back().id});
}

// Each request becomes a clip job, or is rejected when capacity is used up; every request is
// answered once unless the test fault drops the last intent. A request id seen before answers the
// clip it started, so a retry after a lost answer orders no second clip.
void drama_clip_batch(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  Json intents = Json::array();
  Json rejected = Json::array();
  int active = static_cast<int>(std::count_if(drama().jobs.begin(), drama().jobs.end(), is_active));
  for (const Json& request : body->value("requests", Json::array())) {
    std::string request_id = request.value("id", "");
    std::string segment = request.value("segmentId", "");
    // Searched before the capacity test, so a repeated request finds its clip even when no slot is
    // free. New jobs join the list at once, so a repeat inside the same batch is found too. An
    // empty id must match nothing, because jobs started elsewhere carry an empty request.
    auto seen = std::find_if(drama().jobs.begin(), drama().jobs.end(), [&](const ClipJob& j) { return !request_id.empty() && j.request == request_id; });
    if (seen != drama().jobs.end()) {
      intents.push_back(Json{{"id", seen->id}, {"requestId", request_id}, {"segmentId", seen->segment}, {"jobId", seen->id}});
      continue;
    }
    // With 3 jobs active and 3 new requests, the first is taken and the other two are rejected. A
    // rejected request leaves no job behind, so its id can be sent again later.
    if (active >= kCapacity) {
      rejected.push_back(Json{{"requestId", request_id}, {"segmentId", segment}, {"code", "drama_capacity"}});
      continue;
    }
    ClipJob job{new_id(), request.value("projectId", ""), segment, new_id(), g_get_monotonic_time(), "clip", request_id};
    drama().jobs.push_back(job);
    ++active;
    intents.push_back(Json{{"id", job.id}, {"requestId", request_id}, {"segmentId", segment}, {"jobId", job.id}});
  }
  // Only the answer loses the intent: its job stays in the list, keeps its slot, and is found when
  // the request id is sent again.
  if (media_fault_missing_intent() && !intents.empty()) intents.erase(intents.end() - 1);
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"intents", intents}, {"rejected", rejected}});
  // Collected from the intents as answered, so clips found again are included and one dropped by
  // the fault is not.
  std::vector<std::string> made;
  for (const Json& intent : intents) made.push_back(intent.value("jobId", ""));
  answer_order_slowly(ex, made);
}

// Two jobs a page, newest first, so the page follows the cursor.
void drama_jobs(Exchange& ex) {
  std::string project = query_value(ex, "projectId");
  std::vector<const ClipJob*> shown;
  for (auto it = drama().jobs.rbegin(); it != drama().jobs.rend(); ++it) {
    // Jobs are filtered before paging, so the cursor counts only those that can be shown.
    if ((project.empty() || it->project == project) && order_listed(it->id)) shown.push_back(&*it);
  }
  std::string cursor = query_value(ex, "cursor");
  // The cursor is an offset into the filtered list, and one that is missing or has another prefix
  // starts at 0. Five jobs give pages starting at 0, 2 and 4, with "jobs-2", "jobs-4" and then
  // null as the next cursor.
  std::size_t start = cursor.rfind("jobs-", 0) == 0 ? std::strtoul(cursor.c_str() + 5, nullptr, 10) : 0;
  Json page = Json::array();
  for (std::size_t i = start; i < shown.size() && i < start + kJobsPerPage; ++i) page.push_back(job_record(*shown[i]));
  Json out{{"schemaVersion", 1}, {"jobs", page}, {"nextCursor", nullptr}};
  if (start + kJobsPerPage < shown.size()) {
    // Under the fault the cursor leads back to the first page, so a reader that simply follows it
    // does not reach the end.
    out["nextCursor"] = media_fault_repeated_cursor() ? std::string("jobs-0") : "jobs-" + std::to_string(start + kJobsPerPage);
  }
  ex.reply_json(SOUP_STATUS_OK, out);
}

// The digest text is copied into the record before it is freed, and the reference to the file is
// dropped at the end. Callers have to test for null before they add fields or reply.
Json drama_video_record(const std::string& id, const char* source) {
  GBytes* video = builtin_file("sample.mp4");
  if (!video) return nullptr;
  gchar* digest = g_compute_checksum_for_bytes(G_CHECKSUM_SHA256, video);
  Json out{{"schemaVersion", 1}, {"id", id}, {"sha256", media_fault_wrong_digest() ? std::string(64, '0') : std::string(digest)},
           {"mimeType", "video/mp4"}, {"bytes", g_bytes_get_size(video)}, {"source", source}};
  g_free(digest);
  g_bytes_unref(video);
  return out;
}

void drama_playback(Exchange& ex) {
  const std::string& id = ex.params.at(0);
  // The id names an asset, not a job, so a composition is found as well as a clip. A job still in
  // progress gets the same answer as an unknown id.
  auto it = std::find_if(drama().jobs.begin(), drama().jobs.end(), [&](const ClipJob& j) { return j.asset == id; });
  if (it == drama().jobs.end() || is_active(*it)) return reply_drama_error(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such clip.");
  Json out = drama_video_record(id, "cloud");
  if (out.is_null()) return ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "the sample video is missing from this build");
  ex.reply_json(SOUP_STATUS_OK, out);
}

}  // namespace standin::page
