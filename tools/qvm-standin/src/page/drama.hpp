#pragma once
// Short-drama productions: project documents with the service's bounds and revisions, clip
// intents that become cloud jobs advancing by the clock, paged job lists, capacity, estimates
// and playback records of the finished clips.
#include <string>
#include <vector>

#include "exchange.hpp"
#include "kelvanto/core/json.hpp"

namespace standin::page {

void drama_status(Exchange& ex);
void drama_documents(Exchange& ex);
void drama_project_create(Exchange& ex);
void drama_project_save(Exchange& ex);
void drama_project_delete(Exchange& ex);
void drama_capacity(Exchange& ex);
void drama_estimate(Exchange& ex);
// POST /v1/drama/generations/{id}: the started clip job.
void drama_generation_start(Exchange& ex);
void drama_clip_batch(Exchange& ex);
void drama_jobs(Exchange& ex);
void drama_playback(Exchange& ex);

// What the composed film's routes (drama_film.hpp) share with the projects and the job list:
// a stored project document (null when unknown), the jobs as they stand, and a new composition job
// that advances by the clock like a clip and is listed with them.
kel::json::Json* drama_project(const std::string& id);
std::vector<std::string> drama_project_ids();
struct DramaJobView {
  std::string id;
  std::string kind;
  std::string project;
  std::string segment;
  std::string asset;
  std::string state;
};
std::vector<DramaJobView> drama_job_views();
std::string drama_add_composition(const std::string& project);
// The playback record of a finished video under the given id: schema 1, the built-in MP4's size
// and digest; null when this build lacks the sample video.
kel::json::Json drama_video_record(const std::string& id, const char* source);

}  // namespace standin::page
