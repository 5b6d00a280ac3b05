/*
 * Holds the service's table of HTTP routes and picks from it the row for a request. match_route
 * splits the request path once at its slashes, then walks the table in order and has fit compare
 * each row's pattern segment by segment. Literal segments must be equal; placeholders are
 * recognised by placeholder_kind and their values checked by param_fits. The first row whose
 * method and parameters both fit ends the search, so a specific row has to stand before one with a
 * placeholder in the same place. Rows that fit only in part are remembered as the reason for the
 * refusal.
 */
#include "routes.hpp"

#include "handlers/handlers.hpp"
#include "page/artifacts.hpp"
#include "page/capability.hpp"
#include "page/drama.hpp"
#include "page/drama_subjects.hpp"
#include "page/drama_film.hpp"
#include "page/drama_cloud.hpp"
#include "page/media.hpp"
#include "page/marketing.hpp"
#include "page/connectors.hpp"
#include "page/connector_panels.hpp"
#include "page/memory.hpp"
#include "page/persona_library.hpp"
#include "page/skill_library.hpp"
#include "page/conversation.hpp"
#include "page/preferences.hpp"
#include "page/contract_workspace.hpp"
#include "page/knowledge_base.hpp"
#include "page/work_projects.hpp"
#include "page/page_api.hpp"
#include "page/unattended.hpp"
#include "page/recordings.hpp"
#include "path_params.hpp"

namespace standin {
namespace {

// Order matters: match_route takes the first row that fits, so a literal must stand above a
// placeholder that would accept it. POST /v1/personas/install comes before /v1/personas/{document}
// because "install" is also a valid {document}; in the other order page::persona_save would get
// it. The same holds for slack/connect and bresko-lease/disconnect above their
// /v1/connectors/{name} rows, and for /v1/recording-messages/{document}/source. A second row with
// the same method and pattern would never be chosen. A placeholder fills a whole segment and must
// be spelled as placeholder_kind knows it; otherwise it is compared as literal text.
constexpr Route kRoutes[] = {
    {"GET", "/v1/health", handlers::health},

    // Video artifacts the desktop reads for the page.
    {"GET", "/v1/drama/assets/{uuid}", page::drama_asset_content},
    {"GET", "/v1/drama/local-compositions/{uuid}/content", handlers::video_artifact},
    {"GET", "/v1/drama/productions/{uuid}/media", handlers::video_artifact},
    {"GET", "/v1/drama/cloud/jobs/{uuid}/preview-content", handlers::video_artifact},
    {"GET", "/v1/drama/cloud/assets/{uuid}/content", handlers::video_artifact},
    {"GET", "/v1/drama/cloud/assets/{uuid}/playback-content", handlers::video_artifact},
    {"GET", "/v1/drama/cloud/library/asset/{hash}/{uuid}/content", handlers::video_artifact},
    {"GET", "/v1/drama/cloud/library/subject/{hash}/{uuid}/assets/{uuid}/content", handlers::video_artifact},
    {"GET", "/v1/talking/assets/{uuid}/content", page::talking_asset_content},
    {"GET", "/v1/media/artifacts/{uuid4}/output.mp4", handlers::video_artifact},
    {"GET", "/v1/short-video/local-media/{name}/{name}/{name}", page::short_video_local_media},

    {"GET", "/v1/knowledge/{kind}/documents/{document}/download", handlers::knowledge_download},
    {"GET", "/v1/knowledge/{kind}/documents/{document}/original", handlers::knowledge_original},
    {"GET", "/v1/modules/legal/entry", handlers::legal_entry},
    {"POST", "/v1/marketing/analytics", handlers::marketing_analytics},

    // The page's API (src/page/). Session ids fit the {document} kind: letters, digits, hyphens.
    {"GET", "/v1/account/status", page::account_status},
    {"POST", "/v1/account/login", page::account_login},
    {"POST", "/v1/account/logout", page::account_logout},
    {"GET", "/v1/account/policy/changes", page::policy_changes},
    {"GET", "/v1/settings", page::settings},
    {"POST", "/v1/settings/locale", page::settings_locale},
    {"GET", "/v1/sessions", page::sessions},
    {"GET", "/v1/sessions/{document}/messages", page::session_messages},
    {"PATCH", "/v1/sessions/{document}", page::session_patch},
    {"DELETE", "/v1/sessions/{document}", page::session_delete},
    {"GET", "/v1/personas", page::personas},
    {"GET", "/v1/workspaces/recent", page::workspaces_recent},
    {"GET", "/v1/automations", page::automations},
    {"POST", "/v1/sessions/{document}/attachments/pdf", page::upload_pdf},
    {"POST", "/v1/sessions/{document}/attachments/office", page::upload_office},
    {"GET", "/v1/sessions/{document}/artifacts", page::session_artifacts},
    {"POST", "/v1/sessions/{document}/artifacts/reveal", page::artifact_reveal},
    {"GET", "/v1/sessions/{document}/unattended", page::unattended_get},
    {"POST", "/v1/sessions/{document}/unattended", page::unattended_set},
    {"POST", "/v1/sessions/{document}/regenerate", page::regenerate},
    {"POST", "/v1/sessions/{document}/answer", page::select_answer},
    {"POST", "/v1/sessions/{document}/branch", page::branch},
    {"POST", "/v1/automations", page::automation_create},
    {"GET", "/v1/automations/{document}", page::automation_get},
    {"PATCH", "/v1/automations/{document}", page::automation_patch},
    {"DELETE", "/v1/automations/{document}", page::automation_delete},
    {"POST", "/v1/automations/{document}/seen", page::automation_seen},
    {"POST", "/v1/automations/{document}/run", page::automation_run},
    {"POST", "/v1/automations/{document}/runs/{document}/finalize", page::automation_finalize},
    {"GET", "/v1/inbox", page::inbox},
    {"POST", "/v1/inbox/{document}/resolve", page::inbox_resolve},
    {"GET", "/v1/inbox/routing", page::inbox_routing},
    {"POST", "/v1/inbox/routing/binding", page::inbox_binding},
    {"GET", "/v1/messaging/dm-route", page::dm_route},
    {"POST", "/v1/messaging/dm-route", page::dm_route_set},
    {"GET", "/v1/subscriptions", page::subscriptions},
    {"POST", "/v1/subscriptions", page::subscription_add},
    {"POST", "/v1/subscriptions/remove", page::subscription_remove},
    {"GET", "/v1/unrouted", page::unrouted},
    {"GET", "/v1/skills", page::skills},
    {"GET", "/v1/sessions/{document}/skills", page::skills},
    {"GET", "/v1/connectors/contract-management/status", page::contract_status},
    {"GET", "/v1/connectors/bresko-lease/status", page::lease_status},
    {"POST", "/v1/connectors/bresko-lease/configure", page::lease_configure},
    {"POST", "/v1/connectors/bresko-lease/test", page::lease_test},
    {"POST", "/v1/connectors/bresko-lease/disconnect", page::lease_disconnect},
    {"GET", "/v1/connectors/liepin-recruiting/status", page::recruiting_status},
    {"GET", "/v1/computer/status", page::computer_status},
    {"POST", "/v1/computer/health", page::computer_health},
    {"POST", "/v1/computer/permission", page::computer_permission},
    {"POST", "/v1/computer/settings", page::computer_settings},
    {"GET", "/v1/dingtalk/connection", page::dingtalk_connection},
    {"POST", "/v1/dingtalk/connection", page::dingtalk_connect},
    {"POST", "/v1/dingtalk/connection/logout", page::dingtalk_logout},
    // Media Studio (src/page/media.cpp).
    {"GET", "/v1/media/operations", page::media_operations},
    {"GET", "/v1/media/jobs", page::media_jobs},
    {"POST", "/v1/media/jobs", page::media_job_create},
    {"POST", "/v1/media/jobs/{document}/cancel", page::media_job_cancel},
    {"POST", "/v1/media/jobs/{document}/review", page::media_job_review},
    {"GET", "/v1/media/events", page::media_events},
    {"POST", "/v1/media/sources", page::media_source_upload},
    {"DELETE", "/v1/media/sources/{document}", page::media_source_delete},
    {"GET", "/v1/media/topaz/sources/{document}", page::media_source_duration},
    {"POST", "/v1/media/topaz/queue", page::media_upscale_queue},
    {"GET", "/v1/talking/config", page::talking_config},
    {"GET", "/v1/talking/presenters", page::talking_presenters},
    {"POST", "/v1/talking/presenters", page::talking_presenter_save},
    {"POST", "/v1/talking/presenters/{document}/delete", page::talking_presenter_delete},
    {"GET", "/v1/talking-productions", page::talking_productions},
    {"POST", "/v1/talking-productions", page::talking_production_create},
    {"POST", "/v1/talking-productions/{document}/delete", page::talking_production_delete},
    {"GET", "/v1/talking/projects/{document}/workspace", page::talking_workspace},
    {"POST", "/v1/talking/projects/{document}/workspace", page::talking_workspace_save},
    {"GET", "/v1/talking/projects/{document}/operations", page::talking_operations},
    {"POST", "/v1/talking/projects/{document}/operations", page::talking_operation_create},
    {"GET", "/v1/talking/projects/{document}/versions", page::talking_versions},
    {"GET", "/v1/talking/projects/{document}/compositions", page::talking_compositions},
    {"POST", "/v1/talking/uploads/{document}", page::talking_upload},
    {"GET", "/v1/talking/assets/{uuid}", page::talking_asset},
    {"GET", "/v1/talking/assets/{uuid}/playback", page::talking_asset_playback},
    {"POST", "/v1/talking/operations/{uuid}/{name}", page::talking_operation_action},
    {"POST", "/v1/autoedit/voices/list", page::autoedit_voices},
    {"POST", "/v1/autoedit/scripts/generate", page::autoedit_scripts},
    {"POST", "/v1/autoedit/keywords/generate", page::autoedit_keywords},
    {"GET", "/v1/short-video/runs/{name}", page::short_video_run},
    {"POST", "/v1/drama/cloud/intents/clip/batch", page::drama_clip_batch},
    {"GET", "/v1/drama/status", page::drama_status},
    {"GET", "/v1/drama/documents", page::drama_documents},
    {"POST", "/v1/drama/projects", page::drama_project_create},
    {"PUT", "/v1/drama/projects/{uuid}", page::drama_project_save},
    {"POST", "/v1/drama/projects/{uuid}/delete", page::drama_project_delete},
    {"GET", "/v1/drama/cloud/generation-capacity", page::drama_capacity},
    {"GET", "/v1/drama/generations/{uuid}/estimate", page::drama_estimate},
    {"POST", "/v1/drama/generations/{uuid}", page::drama_generation_start},
    {"GET", "/v1/drama/cloud/jobs", page::drama_jobs},
    {"GET", "/v1/drama/cloud/assets/{uuid}/playback", page::drama_playback},
    // The short drama's subjects (src/page/drama_subjects.cpp).
    {"GET", "/v1/drama/subjects", page::drama_subjects},
    {"POST", "/v1/drama/subjects", page::drama_subject_save},
    {"POST", "/v1/drama/subjects/lifecycle", page::drama_subject_lifecycle},
    {"GET", "/v1/drama/cloud/documents/subject/{uuid}", page::drama_subject_document},
    {"POST", "/v1/drama/assets", page::drama_asset_upload},
    {"POST", "/v1/drama/assets/{uuid}/prepare-subject", page::drama_asset_prepare},
    {"DELETE", "/v1/drama/assets/{uuid}", page::drama_asset_delete},
    {"GET", "/v1/drama/draft-views/options", page::drama_draft_view_options},
    {"POST", "/v1/drama/draft-views", page::drama_draft_view_create},
    {"GET", "/v1/drama/draft-views/{uuid}", page::drama_draft_view},
    {"GET", "/v1/drama/registrations", page::drama_registrations},
    {"POST", "/v1/drama/registrations", page::drama_registration_create},
    {"GET", "/v1/drama/registrations/events", page::drama_registration_events},
    {"POST", "/v1/drama/registrations/{uuid}/query", page::drama_registration_query},
    {"POST", "/v1/drama/cloud/registrations/{uuid}/adopt", page::drama_registration_adopt},
    {"POST", "/v1/standin/drama-subject-faults", page::drama_subject_faults},
    {"POST", "/v1/drama/import-story", page::drama_import_story},
    {"GET", "/v1/drama/projects/{uuid}/plans", page::drama_plans},
    {"POST", "/v1/drama/projects/{uuid}/plans", page::drama_plan_apply},
    {"GET", "/v1/drama/productions", page::drama_productions},
    {"POST", "/v1/drama/productions", page::drama_production_create},
    {"PUT", "/v1/drama/productions/selections", page::drama_production_selections},
    {"POST", "/v1/drama/productions/{uuid}/{name}", page::drama_production_action},
    {"GET", "/v1/drama/cloud/jobs/{uuid}/manifest", page::drama_job_manifest},
    {"GET", "/v1/drama/local-compositions", page::drama_local_compositions},
    {"GET", "/v1/drama/cloud/local-compositions/{uuid}/manifest", page::drama_local_composition_manifest},
    {"POST", "/v1/drama/cloud/outputs/{name}/{uuid}", page::drama_output_action},
    {"GET", "/v1/drama/productions/{uuid}/manifest", page::drama_production_manifest},
    // The short drama's cloud reads (src/page/drama_cloud.cpp).
    {"GET", "/v1/drama/cloud/imports", page::drama_imports},
    {"GET", "/v1/drama/cloud/video-capabilities", page::drama_video_capabilities},
    {"POST", "/v1/drama/cloud/assets/{uuid}/image-reference", page::drama_image_reference},
    {"GET", "/v1/drama/cloud/jobs/{uuid}/preview", page::drama_job_preview},
    {"GET", "/v1/commercial-canvas/status", page::canvas_status},
    {"GET", "/v1/commercial-canvas/projects", page::canvas_projects},
    {"GET", "/v1/commercial-canvas/projects/{document}", page::canvas_project},
    {"PUT", "/v1/commercial-canvas/projects/{document}", page::canvas_project_save},
    {"POST", "/v1/commercial-canvas/media/{label}", page::canvas_media_upload},
    {"GET", "/v1/commercial-canvas/media/{uuid}/content", page::canvas_media_content},
    {"POST", "/v1/commercial-assistant/images/prepare", page::assistant_image_prepare},
    {"POST", "/v1/standin/media-faults", page::media_faults},
    // The Marketing center (src/page/marketing.cpp).
    {"GET", "/v1/marketing/operations", page::marketing_operations},
    {"POST", "/v1/marketing/operations", page::marketing_operations_save},
    {"GET", "/v1/marketing/analytics", page::marketing_analytics},
    {"GET", "/v1/marketing/references/{document}", page::marketing_references},
    {"POST", "/v1/marketing/references/{document}", page::marketing_references_save},
    {"GET", "/v1/marketing/presenter-access", page::marketing_presenter_access},
    {"GET", "/v1/marketing/film-maps/{document}", page::marketing_film_maps},
    {"GET", "/v1/marketing/guidance/{document}", page::marketing_guidance},
    {"POST", "/v1/marketing/guidance/{document}", page::marketing_guidance_answer},
    {"POST", "/v1/marketing/poster-archives/{document}", page::marketing_poster_archive},
    {"POST", "/v1/marketing/studio/analysis/prepare", page::marketing_analysis_prepare},
    {"POST", "/v1/marketing/vivazud/receipt", page::marketing_receipt},
    {"GET", "/v1/vivazud/intake/{document}", page::intake},
    {"POST", "/v1/vivazud/intake/{document}", page::intake_save},
    {"GET", "/v1/vivazud/preflight/{document}", page::preflight},
    {"POST", "/v1/vivazud/preflight/{document}", page::preflight_save},
    {"GET", "/v1/vivazud/plans/{uuid}/events", page::plan_events},
    {"GET", "/v1/sessions/{document}/artifacts/read", page::session_artifact_read},
    {"GET", "/v1/sessions/{document}/artifacts/export-all", page::session_artifacts_export},
    // Settings, Connectors, Activity and Persona.
    {"POST", "/v1/account/password", page::account_password},
    {"GET", "/v1/account/connection-status", page::connection_status},
    {"GET", "/v1/device-link/status", page::device_link_status},
    {"POST", "/v1/device-link/enabled", page::device_link_enabled},
    {"POST", "/v1/device-link/pairing", page::device_link_pairing},
    {"DELETE", "/v1/device-link/paired/{document}", page::device_link_revoke},
    {"GET", "/v1/workspaces/trusted", page::trusted_workspaces},
    {"POST", "/v1/workspaces/trust", page::workspace_trust},
    {"POST", "/v1/settings/context-bar", page::context_bar},
    {"POST", "/v1/settings/scratch-base", page::scratch_base},
    {"POST", "/v1/settings/default-video-model", page::default_video_model},
    {"POST", "/v1/settings/credit-reminder", page::credit_reminder},
    {"GET", "/v1/model-usage", page::model_usage},
    {"GET", "/v1/officecli/status", page::officecli_status},
    {"POST", "/v1/officecli/install", page::officecli_install},
    {"GET", "/v1/plugins", page::plugins},
    {"GET", "/v1/plugins/market", page::plugin_market},
    {"POST", "/v1/personas/install", page::persona_install},
    {"GET", "/v1/personas/{document}", page::persona},
    {"POST", "/v1/personas/{document}", page::persona_save},
    {"DELETE", "/v1/personas/{document}", page::persona_delete},
    {"POST", "/v1/skills/upload", page::skill_upload},
    {"POST", "/v1/skills/upload/confirm", page::skill_upload_confirm},
    {"PATCH", "/v1/skills/{name}", page::skill_patch},
    {"DELETE", "/v1/skills/{name}", page::skill_delete},
    {"POST", "/v1/skills/{name}/reveal", page::skill_reveal},
    {"GET", "/v1/memory", page::memory_list},
    {"DELETE", "/v1/memory", page::memory_forget_all},
    {"GET", "/v1/memory/settings", page::memory_settings},
    {"PUT", "/v1/memory/settings", page::memory_settings_save},
    {"PATCH", "/v1/memory/{document}", page::memory_edit},
    {"DELETE", "/v1/memory/{document}", page::memory_delete},
    {"POST", "/v1/personas/{document}/enable", page::persona_enable},
    {"POST", "/v1/personas/{document}/connections", page::persona_connection},
    {"GET", "/v1/connectors", page::connectors},
    {"GET", "/v1/connectors/slack/status", page::slack_status},
    {"POST", "/v1/connectors/slack/connect", page::slack_manual_connect},
    {"POST", "/v1/connectors/slack/workspaces/{name}/disconnect", page::slack_workspace_disconnect},
    {"GET", "/v1/connectors/slack/workspaces/{name}/directory", page::slack_directory},
    {"GET", "/v1/connectors/slack/workspaces/{name}/channels", page::slack_channels},
    {"POST", "/v1/connectors/slack/approval-owners/add", page::slack_owner_add},
    {"POST", "/v1/connectors/slack/approval-owners/remove", page::slack_owner_remove},
    {"PATCH", "/v1/connectors/gmail/filters", page::gmail_filters},
    {"GET", "/v1/connectors/github/status", page::github_status},
    {"POST", "/v1/connectors/github/installations/{name}/disconnect", page::github_installation_disconnect},
    {"POST", "/v1/connectors/hubspot/portals/{name}/default", page::hubspot_portal_default},
    {"POST", "/v1/connectors/hubspot/portals/{name}/disconnect", page::hubspot_portal_disconnect},
    {"PATCH", "/v1/connectors/hubspot/hidden-fields", page::hubspot_hidden_fields},
    {"POST", "/v1/connectors/{name}/accounts/{name}/default", page::connector_account_default},
    {"POST", "/v1/connectors/{name}/accounts/{name}/disconnect", page::connector_account_disconnect},
    {"POST", "/v1/connectors/{name}/allow", page::connector_allow},
    {"POST", "/v1/connectors/{name}/disallow", page::connector_disallow},
    {"POST", "/v1/connectors/{name}/unauthorized/{name}", page::connector_unauthorized},
    {"POST", "/v1/connectors/{name}/connect", page::connector_connect},
    {"POST", "/v1/connectors/{name}/mcp-connect", page::connector_cloud_connect},
    {"POST", "/v1/connectors/{name}/disconnect", page::connector_disconnect},
    {"PATCH", "/v1/connectors/{name}/tools", page::connector_tools},
    {"GET", "/v1/mcp", page::mcp_servers},
    {"POST", "/v1/mcp", page::mcp_add},
    {"POST", "/v1/mcp/reload", page::mcp_reload},
    {"PATCH", "/v1/mcp/{name}", page::mcp_patch},
    {"DELETE", "/v1/mcp/{name}", page::mcp_remove},
    {"GET", "/v1/mcp/{name}/tools", page::mcp_tools},
    {"POST", "/v1/mcp/{name}/connect", page::mcp_connect},
    {"POST", "/v1/mcp/{name}/signout", page::mcp_signout},
    {"GET", "/v1/audit", page::audit},
    {"POST", "/v1/bresko-contract/page", page::contract_page},
    {"GET", "/v1/bresko-contract/tasks", page::contract_tasks},
    {"POST", "/v1/bresko-contract/tasks", page::contract_task_create},
    {"GET", "/v1/work-projects", page::work_project_get},
    {"PUT", "/v1/work-projects", page::work_project_put},
    {"DELETE", "/v1/work-projects", page::work_project_delete},
    {"POST", "/v1/work-projects/validate", page::work_project_validate},
    {"POST", "/v1/work-projects/context", page::work_project_context},
    {"POST", "/v1/workspaces/open", page::workspace_open},
    {"GET", "/v1/sessions/{document}/capabilities", page::session_capabilities},
    {"POST", "/v1/sessions/{document}/capabilities", page::session_capability_mount},
    {"GET", "/v1/knowledge/scopes", page::knowledge_scopes},
    {"POST", "/v1/knowledge/personal/scopes", page::knowledge_scope_create},
    {"PATCH", "/v1/knowledge/personal/scopes/{document}", page::knowledge_scope_patch},
    {"DELETE", "/v1/knowledge/personal/scopes/{document}", page::knowledge_scope_delete},
    {"GET", "/v1/knowledge/{kind}/scopes/{document}/documents", page::knowledge_documents},
    {"PUT", "/v1/knowledge/personal/scopes/{document}/documents/upload", page::knowledge_upload},
    {"POST", "/v1/knowledge/personal/documents/{document}/retry", page::knowledge_retry},
    {"POST", "/v1/knowledge/personal/documents/{document}/cancel", page::knowledge_cancel},
    {"DELETE", "/v1/knowledge/personal/documents/{document}", page::knowledge_document_delete},
    {"GET", "/v1/knowledge/{kind}/documents/{document}/preview", page::knowledge_preview},
    {"GET", "/v1/recording-messages", page::recording_messages},
    {"POST", "/v1/recording-messages", page::recording_message_create},
    {"POST", "/v1/recording-messages/{document}/source", page::recording_message_source},
    {"POST", "/v1/recording-messages/{document}/{document}", page::recording_message_action},
    {"GET", "/v1/account/credits/model-display-prices", page::model_display_prices},
};

// Cuts at every slash and keeps empty pieces, so n slashes give n + 1 segments. "/v1/health" gives
// "", "v1" and "health"; "/v1/health/" gives a fourth, empty segment and therefore does not match
// the three-segment pattern. An empty text gives one empty segment. Patterns and request paths
// both pass through here, so their leading empty segments line up. Nothing is decoded and no query
// is cut off: a percent escape or a question mark stays in its segment.
std::vector<std::string_view> split(std::string_view text) {
  // The views point into text and own nothing, so they may be used only while the caller's string
  // lives. In match_route the patterns come from the table and the path from the caller, and both
  // outlast the call.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    // With no slash left, the rest of the text is the last segment. After a trailing slash, start
    // equals text.size(), which substr accepts and answers with an empty view. A start beyond that
    // would throw, but start is at most one past a slash that was found.
    out.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    // The last segment is stored before this test, so the result holds at least one element.
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Three results instead of two let match_route tell an unknown path from a known one with a bad
// value. For the pattern /v1/sessions/{document}/messages, the path /v1/sessions/abc-1/messages is
// Full, /v1/sessions/a.b/messages is Shape because {document} allows no dot, and
// /v1/sessions/abc-1/other is No.
enum class Fit { No, Shape, Full };

// Shape: literals and segment count agree; Full: the parameters fit their kinds too.
Fit fit(std::string_view pattern, const std::vector<std::string_view>& path,
        std::vector<std::string>& params) {
  std::vector<std::string_view> want = split(pattern);
  // The counts must agree before the loop uses one index for both lists; it also means that a
  // placeholder covers exactly one segment. This return leaves params as an earlier row filled it,
  // which is acceptable because its contents count only after Full.
  if (want.size() != path.size()) return Fit::No;
  bool params_ok = true;
  // The caller passes the same vector for every row, so values collected from an earlier row that
  // fitted only in part have to go first.
  params.clear();
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Not initialised, because placeholder_kind sets it when it returns true, and it is read only
    // in that branch.
    ParamKind kind;
    if (placeholder_kind(want[i], kind)) {
      // A bad value is noted but does not end the loop, since a later literal may still differ and
      // turn the result into No. /v1/sessions/a.b/other against /v1/sessions/{document}/messages
      // must give No, not Shape, or match_route would blame the parameter of a route that was not
      // asked for. Once params_ok is false, the remaining values are no longer checked.
      params_ok = params_ok && param_fits(kind, path[i]);
      // Values are stored from left to right, in the order of the placeholders. For
      // /v1/drama/cloud/library/subject/{hash}/{uuid}/assets/{uuid}/content the hash is params[0]
      // and the two UUIDs are params[1] and params[2], so moving a placeholder within a pattern
      // changes these positions. The text is copied into a std::string, so the match does not
      // depend on the request path staying alive.
      params.emplace_back(path[i]);
    } else if (want[i] != path[i]) {
      // Literals are compared byte by byte, so case counts: /v1/Health does not match /v1/health.
      return Fit::No;
    }
  }
  return params_ok ? Fit::Full : Fit::Shape;
}

}  // namespace

// The table has static storage, so the span and the Route pointers taken from it stay valid for
// the whole run. match_route takes its table as an argument and does not reach for kRoutes itself,
// so a caller has to pass this span, or another table that lives as long as the match is used.
std::span<const Route> routes() { return kRoutes; }

// Goes through the rows until one fits in full; otherwise the result tells how near the request
// came. The outcomes rank Found, BadParameter, WrongMethod, NotFound. GET /v1/drama/assets/xyz
// meets the GET row (shape only, since "xyz" is no UUID) and later the DELETE row (other method),
// and ends as BadParameter. PUT on the same path meets only rows of other methods and ends as
// WrongMethod. route and params are filled in only for Found, so a caller must look at outcome
// first.
RouteMatch match_route(std::span<const Route> table, std::string_view method, std::string_view path) {
  // HEAD is looked up among the GET rows, as the table has no HEAD rows of its own. HEAD on a path
  // that has only a POST row ends as WrongMethod. Other methods are compared as given, case
  // included.
  std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  std::vector<std::string_view> segments = split(path);
  // The code below relies on a new RouteMatch starting with the outcome NotFound: that is what is
  // returned when no row fits, and what the WrongMethod test looks for.
  RouteMatch best;
  std::vector<std::string> params;
  for (const Route& route : table) {
    Fit f = fit(route.pattern, segments, params);
    if (f == Fit::No) continue;
    // Tested before the parameters, so a row of another method counts as WrongMethod even when its
    // values are bad as well.
    if (route.method != wanted) {
      // Replaces only NotFound, so a BadParameter found earlier under the right method is kept.
      // The search goes on because the right row may come later: GET
      // /v1/drama/productions/{uuid}/manifest first meets the POST row
      // /v1/drama/productions/{uuid}/{name}, whose {name} accepts "manifest", and finds its own
      // GET row further down.
      if (best.outcome == RouteMatch::Outcome::NotFound) best.outcome = RouteMatch::Outcome::WrongMethod;
      continue;
    }
    if (f == Fit::Shape) {
      // Overwrites WrongMethod without a test, because here the method is right and the value is
      // the closer reason. DELETE /v1/drama/assets/xyz passes the GET row first, which sets
      // WrongMethod, then its own row, which sets BadParameter.
      best.outcome = RouteMatch::Outcome::BadParameter;
      // A later row may have the same shape with a different kind. With rows /x/{document} and
      // /x/{name}, the segment "a_b" fails the first, which allows no underscore, and fits the
      // second.
      continue;
    }
    best.outcome = RouteMatch::Outcome::Found;
    // Points into the caller's table, not to a copy: the loop variable is a reference to the
    // element itself, so the address is still good after the loop.
    best.route = &route;
    // The vector can be moved out because the function returns next and no further row needs it.
    best.params = std::move(params);
    return best;
  }
  // No row fitted in full. outcome holds the closest reason seen, and route and params are as
  // RouteMatch created them.
  return best;
}

}  // namespace qvm
