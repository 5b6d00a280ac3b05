#pragma once
// The Marketing center's answers: operating records with their history, the analytics snapshot,
// references, presenter access, film maps, guidance, poster archives, the works of the center's
// fixture conversations with their export-all archive, and the short-video intake.
#include <string>
#include <string_view>
#include <vector>

#include "exchange.hpp"
#include "kelvanto/core/json.hpp"

namespace standin::page {

// The operating records as the service first holds them, dated in the month of `today`
// ("YYYY-MM-DD"): a history in which some ids appear twice and one record is archived.
kel::json::Json marketing_fixture_records(const std::string& today);

// A ZIP archive (stored entries) of the given files, name and content.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& files);

// What the desktop hands over of a platform: a refresh's captures, read back by the analytics
// answer in place of the figures held for the same platform and period (the platform then shows
// signed in), and a sign-out, shown until the platform's next refresh; each kept for the account
// (the user header) that handed it over.
void marketing_keep_captures(std::string_view user, const std::string& platform, const kel::json::Json& captures);
void marketing_keep_sign_out(std::string_view user, const std::string& platform);

void marketing_operations(Exchange& ex);
void marketing_operations_save(Exchange& ex);
void marketing_analytics(Exchange& ex);
void marketing_references(Exchange& ex);
void marketing_references_save(Exchange& ex);
void marketing_presenter_access(Exchange& ex);
void marketing_film_maps(Exchange& ex);
void marketing_guidance(Exchange& ex);
void marketing_guidance_answer(Exchange& ex);
void marketing_poster_archive(Exchange& ex);
void marketing_analysis_prepare(Exchange& ex);
void marketing_receipt(Exchange& ex);
void intake(Exchange& ex);
void intake_save(Exchange& ex);
void preflight(Exchange& ex);
void preflight_save(Exchange& ex);
void plan_events(Exchange& ex);
// The fixture conversations the center's works come from, with their artifacts.
bool is_marketing_fixture_session(const std::string& id);
void marketing_artifacts(Exchange& ex);
void marketing_artifact_read(Exchange& ex);
void session_artifacts_export(Exchange& ex);

}  // namespace standin::page
