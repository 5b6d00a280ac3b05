/*
 * Looks for a task's artifacts in order: marketing fixture, recorded conversation, then workspace.
 * Both handlers take the session id from the first path parameter.
 */
#include "page/artifacts.hpp"

#include <set>

#include "page/conversation.hpp"
#include "page/marketing.hpp"
#include "page/work_projects.hpp"

namespace standin::page {

using kel::json::Json;

void session_artifacts(Exchange& ex) {
  if (is_marketing_fixture_session(ex.params.at(0))) return marketing_artifacts(ex);
  Json recorded = Json::array();
  conversation_artifacts(ex, recorded);
  Json list = Json::array();
  workspace_artifacts(ex, list);
  // A file the round recorded and the workspace also holds is listed once.
  std::set<std::string> seen;
  // Workspace paths go in first, so on a clash the workspace entry stays and the recorded one is
  // dropped.
  for (const Json& a : list) seen.insert(a["path"].get<std::string>());
  for (Json& a : recorded)
    if (seen.insert(a["path"].get<std::string>()).second) list.push_back(std::move(a));
  ex.reply_json(SOUP_STATUS_OK, Json{{"artifacts", list}});
}

void session_artifact_read(Exchange& ex) {
  if (is_marketing_fixture_session(ex.params.at(0))) return marketing_artifact_read(ex);
  // True means the request is already answered.
  if (conversation_artifact_read(ex)) return;
  workspace_artifact_read(ex);
}

}  // namespace standin::page
