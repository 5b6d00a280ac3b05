#pragma once
// Short-drama productions: project documents with the service's bounds and revisions, clip
// intents that become cloud jobs advancing by the clock, paged job lists, capacity, estimates
// and playback records of the finished clips.
#include "exchange.hpp"

namespace standin::page {

void drama_status(Exchange& ex);
void drama_documents(Exchange& ex);
void drama_project_create(Exchange& ex);
void drama_project_save(Exchange& ex);
void drama_project_delete(Exchange& ex);
void drama_capacity(Exchange& ex);
void drama_estimate(Exchange& ex);
void drama_clip_batch(Exchange& ex);
void drama_jobs(Exchange& ex);
void drama_playback(Exchange& ex);

}  // namespace standin::page
