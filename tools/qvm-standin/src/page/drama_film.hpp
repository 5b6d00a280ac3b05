#pragma once
// The short drama's way from story to film: a story file imported as text, storyboard plans the
// service proposes from the story and applies by revision, productions that pick one clip per
// segment and compose them into a film (a job advancing by the clock, its manifest, the copy kept
// on this computer), and the output actions that hide, restore or delete a film or a clip.
#include "exchange.hpp"

namespace standin::page {

void drama_import_story(Exchange& ex);
void drama_plans(Exchange& ex);
void drama_plan_apply(Exchange& ex);
void drama_productions(Exchange& ex);
void drama_production_create(Exchange& ex);
void drama_production_selections(Exchange& ex);
void drama_production_action(Exchange& ex);
void drama_job_manifest(Exchange& ex);
void drama_local_compositions(Exchange& ex);
void drama_local_composition_manifest(Exchange& ex);
void drama_output_action(Exchange& ex);

}  // namespace standin::page
