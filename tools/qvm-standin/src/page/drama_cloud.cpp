/*
 * Answers the cloud side of a short drama with reads that store nothing. Imports are built anew
 * for each request from a fixed table and the current project ids, then paged by an offset cursor.
 * References and previews look through a fresh copy of the job list, so they succeed only once the
 * clock has brought the job to "ready".
 */
#include "page/drama_cloud.hpp"

#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "page/drama.hpp"
#include "page/drama_film.hpp"
#include "page/media.hpp"
#include "page/page_api.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

constexpr std::size_t kImportsPerPage = 2;

// One row of the import table; the name also goes into the import's id, so names in the table must
// differ.
struct ImportFixture {
  const char* name;
  const char* type;
  long bytes;
};

// What each project's cloud library holds: the footage, stills and sound brought in for it.
constexpr ImportFixture kImports[] = {
    {"Harbour wide shot.mp4", "video/mp4", 18'432'000},
    {"Captain portrait.png", "image/png", 1'204'551},
    {"Storm ambience.wav", "audio/wav", 5'292'044},
};

void reply_failure(Exchange& ex, unsigned status, const char* code, const char* message) {
  ex.reply_json(status, Json{{"error", message}, {"code", code}});
}

// Ids are derived from project and file name, so an import keeps its id between reads and the same
// file gets a different id in each project.
Json imports_of(const std::string& project) {
  Json out = Json::array();
  for (const ImportFixture& f : kImports) {
    out.push_back(Json{{"id", drama_named_id(project + "/import/" + f.name)}, {"projectId", project}, {"name", f.name},
                       {"mimeType", f.type}, {"bytes", f.bytes}, {"state", "ready"}, {"createdAt", "2026-12-13T09:30:00Z"}});
  }
  return out;
}

// Fills found only when it returns true; an unknown job and an unfinished one both give false.
bool finished_job(const std::string& id, DramaJobView* found) {
  for (const DramaJobView& job : drama_job_views()) {
    if (job.id == id && job.state == "ready") return *found = job, true;
  }
  return false;
}

}  // namespace

// Two imports a page, of the project asked for or of every project; an unknown project has none.
void drama_imports(Exchange& ex) {
  const std::string project = query_value(ex, "projectId");
  Json all = Json::array();
  for (const std::string& id : drama_project_ids()) {
    if (project.empty() || id == project) {
      for (Json& one : imports_of(id)) all.push_back(std::move(one));
    }
  }
  const std::string cursor = query_value(ex, "cursor");
  // The offset counts across the imports of the chosen projects together. One project has 3, so
  // its first page names "imports-2" and the second, with one import, names null.
  std::size_t start = cursor.rfind("imports-", 0) == 0 ? std::strtoul(cursor.c_str() + 8, nullptr, 10) : 0;
  Json page = Json::array();
  for (std::size_t i = start; i < all.size() && i < start + kImportsPerPage; ++i) page.push_back(all[i]);
  Json out{{"schemaVersion", 1}, {"imports", page}, {"nextCursor", nullptr}};
  if (!project.empty()) out["projectId"] = project;
  if (start + kImportsPerPage < all.size()) {
    out["nextCursor"] = media_fault_repeated_cursor() ? std::string("imports-0") : "imports-" + std::to_string(start + kImportsPerPage);
  }
  ex.reply_json(SOUP_STATUS_OK, out);
}

void drama_video_capabilities(Exchange& ex) {
  Json models = Json::array({
      Json{{"id", "cinematic-v2"}, {"name", "Cinematic v2"}, {"ratios", {"16:9", "9:16", "1:1"}}, {"durations", {5, 10}}},
      Json{{"id", "vertical-lite"}, {"name", "Vertical lite"}, {"ratios", {"9:16"}}, {"durations", {5}}},
  });
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"models", models}});
}

// A finished clip's asset can be used as an image reference; the link names the asset.
void drama_image_reference(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const std::string& id = ex.params.at(0);
  for (const DramaJobView& job : drama_job_views()) {
    // The route gives an asset id, which is a different id from the job's own. A finished
    // composition is accepted here too.
    if (job.asset != id || job.state != "ready") continue;
    return ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"id", id}, {"url", "https://media.cloud.invalid/references/" + id + ".jpg"}});
  }
  reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "No such cloud asset.");
}

void drama_job_preview(Exchange& ex) {
  DramaJobView job;
  if (!finished_job(ex.params.at(0), &job)) return reply_failure(ex, SOUP_STATUS_NOT_FOUND, "drama_not_found", "The preview is not ready.");
  // Unlike drama_playback, this route takes the job id, and the record carries that id rather than
  // the asset's.
  Json out = drama_video_record(job.id, "cloud");
  if (out.is_null()) return ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "the sample video is missing from this build");
  ex.reply_json(SOUP_STATUS_OK, out);
}

}  // namespace standin::page
