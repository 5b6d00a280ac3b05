#pragma once
// The Media Studio's answers: creation tools and their jobs, media sources, talking productions
// with presenters, operations, versions and compositions, the clip-intent batch and the
// commercial canvas. Jobs advance through their states by the clock, so a page sees them move
// without anything driving them.
#include <string>
#include <vector>

#include "exchange.hpp"

namespace standin::page {

void media_operations(Exchange& ex);
void media_jobs(Exchange& ex);
void media_job_create(Exchange& ex);
void media_job_cancel(Exchange& ex);
void media_job_review(Exchange& ex);
// GET /v1/media/events: server-sent frames {"jobs": [...]}.
void media_events(Exchange& ex);
void media_source_upload(Exchange& ex);
void media_source_delete(Exchange& ex);
// The record of an uploaded source, or null when no upload made it.
const kel::json::Json* media_source(const std::string& id);
void media_source_duration(Exchange& ex);
void media_upscale_queue(Exchange& ex);

void talking_config(Exchange& ex);
void talking_presenters(Exchange& ex);
void talking_presenter_save(Exchange& ex);
void talking_presenter_delete(Exchange& ex);
void talking_productions(Exchange& ex);
void talking_production_create(Exchange& ex);
void talking_production_delete(Exchange& ex);
void talking_workspace(Exchange& ex);
void talking_workspace_save(Exchange& ex);
void talking_operations(Exchange& ex);
void talking_operation_create(Exchange& ex);
// POST /v1/talking/operations/{id}/{action}: "confirm" or "stop".
void talking_operation_action(Exchange& ex);
void talking_versions(Exchange& ex);
void talking_compositions(Exchange& ex);
void talking_upload(Exchange& ex);
void talking_asset(Exchange& ex);
void talking_asset_playback(Exchange& ex);
// GET /v1/talking/assets/{id}/content: an operation's narration audio, else the sample video.
void talking_asset_content(Exchange& ex);

// The switched-on misbehaviours, for the short-drama endpoints that share them.
bool media_fault_missing_intent();
bool media_fault_repeated_cursor();
bool media_fault_wrong_digest();
bool media_fault_cloud_off();

void canvas_status(Exchange& ex);
void canvas_projects(Exchange& ex);
void canvas_project(Exchange& ex);
void canvas_project_save(Exchange& ex);
void canvas_media_upload(Exchange& ex);
void canvas_media_content(Exchange& ex);
void assistant_image_prepare(Exchange& ex);

// The automatic editor and short-video runs with their local media.
void autoedit_voices(Exchange& ex);
void autoedit_scripts(Exchange& ex);
void autoedit_keywords(Exchange& ex);
void short_video_run(Exchange& ex);
void short_video_local_media(Exchange& ex);

// For tests: POST {"wrongEcho", "repeatedCursor", "wrongDigest", "missingIntent", "badHistory"} switches those
// misbehaviours on or off for the rest of the service's life; {"slowOrders": ms} answers every paid order
// (the Marketing center's presenter productions and analysis requests, new contract tasks, an
// automation's Run now and a knowledge upload, too) that long after it is made and
// lists it only that long after its answer (0: at once); {"listLate": ms} lists it that long after its
// answer instead (0: as long as slowOrders), so an order answered in time can be listed late.
void media_faults(Exchange& ex);

// With slowOrders or listLate on: the answer already set on `ex` goes out late (slowOrders), and the
// orders it made (by id) are left out of the lists until then and listLate (else as long again) more.
void answer_order_slowly(Exchange& ex, const std::vector<std::string>& orders);
bool order_listed(const std::string& order);

}  // namespace standin::page
