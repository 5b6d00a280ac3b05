#pragma once
// The short drama's subjects: the assets they are made from (with the audio type rule), draft
// subject images made from a prompt, subject documents with their versions and lifecycle, and
// cloud registrations that advance by the clock and stream their snapshots.
#include "exchange.hpp"
#include "kelvanto/core/json.hpp"

namespace standin::page {

void drama_subjects(Exchange& ex);
void drama_subject_save(Exchange& ex);
void drama_subject_lifecycle(Exchange& ex);
void drama_subject_document(Exchange& ex);

void drama_asset_upload(Exchange& ex);
void drama_asset_prepare(Exchange& ex);
void drama_asset_delete(Exchange& ex);
// A subject asset's bytes; any other id is a stored video, as before.
void drama_asset_content(Exchange& ex);

void drama_draft_view_create(Exchange& ex);
void drama_draft_view(Exchange& ex);
void drama_draft_view_options(Exchange& ex);

void drama_registrations(Exchange& ex);
void drama_registration_create(Exchange& ex);
void drama_registration_query(Exchange& ex);
void drama_registration_adopt(Exchange& ex);
// GET /v1/drama/registrations/events: server-sent frames {"schemaVersion": 1, "registrations": [...]}.
void drama_registration_events(Exchange& ex);

// For tests: POST {"wrongEcho": bool} makes subject, asset, draft and registration answers name
// another identity or file.
void drama_subject_faults(Exchange& ex);

// Why a project's "storySubjects" breaks the bounds (at most 100 subject UUIDs), or null.
const char* story_subjects_problem(const kel::json::Json& doc);

}  // namespace standin::page
