// What Settings and Connectors change in the service: connector accounts and their panels,
// personal Skills, memory, persona bundles, the usage defaults and a project's settings applied to
// a task, against the real binary.
#include <gtest/gtest.h>

#include <string>

#include "kelvanto/core/json.hpp"
#include "shared_service.hpp"
#include "standin_process.hpp"

namespace standin_test {
namespace {

using kel::json::Json;

class SettingsHttpTest : public SharedService {
 protected:
  static Json read(const std::string& path) { return Json::parse(get(port(), path).body); }
  static int status(const std::string& method, const std::string& path, const std::string& body = "{}") {
    return static_cast<int>(send(port(), method, path, body).status);
  }
  static Json connector(const std::string& name) {
    const Json list = read("/v1/connectors");
    for (const Json& c : list["connectors"]) {
      if (c["name"] == name) return c;
    }
    return Json();
  }
};

TEST_F(SettingsHttpTest, RemovingTheLastAccountDisconnectsTheConnector) {
  EXPECT_EQ(connector("gmail")["accounts"].size(), 2u);
  EXPECT_EQ(status("POST", "/v1/connectors/gmail/accounts/gm-tips/default"), 200);
  EXPECT_EQ(connector("gmail")["accounts"][1]["default"], true);
  EXPECT_EQ(status("POST", "/v1/connectors/gmail/accounts/no-such/disconnect"), 404);
  EXPECT_EQ(status("POST", "/v1/connectors/gmail/accounts/gm-tips/disconnect"), 200);
  // The default moves to the account that is left.
  EXPECT_EQ(connector("gmail")["accounts"], Json::parse(R"([{"id":"gm-desk","label":"desk@lanhe-tv.example","detail":"","default":true}])"));
  EXPECT_EQ(status("POST", "/v1/connectors/gmail/accounts/gm-desk/disconnect"), 200);
  EXPECT_EQ(connector("gmail")["connected"], false);
  EXPECT_EQ(connector("gmail").contains("accounts"), false);

  EXPECT_EQ(status("POST", "/v1/connectors/github/mcp-connect"), 200);
  Json installations = read("/v1/connectors/github/status")["installations"];
  ASSERT_EQ(installations.size(), 1u);
  EXPECT_EQ(status("POST", "/v1/connectors/github/installations/" + installations[0]["id"].get<std::string>() + "/disconnect"), 200);
  EXPECT_EQ(connector("github")["connected"], false);
}

TEST_F(SettingsHttpTest, SlackPanelKeepsPeopleAndChecksTokens) {
  EXPECT_EQ(status("POST", "/v1/connectors/slack/unauthorized/msg-2", R"({"action":"block"})"), 400);
  EXPECT_EQ(status("POST", "/v1/connectors/slack/unauthorized/msg-2", R"({"action":"allow"})"), 200);
  EXPECT_EQ(status("POST", "/v1/connectors/slack/unauthorized/msg-2", R"({"action":"allow"})"), 404);
  Json slack = read("/v1/connectors/slack/status");
  EXPECT_EQ(slack["allowed"].back(), Json::parse(R"({"user_id":"U07INTERN","team_id":"T0SPORT","name":"Sports intern"})"));
  EXPECT_EQ(status("POST", "/v1/connectors/slack/disallow", R"({"user_id":"U07INTERN","team_id":"T0SPORT"})"), 200);
  EXPECT_EQ(status("POST", "/v1/connectors/gmail/allow", R"({"user_id":"U1"})"), 404);

  EXPECT_EQ(read("/v1/connectors/slack/workspaces/T0NEWS/directory?q=WANG")["people"].size(), 1u);
  EXPECT_EQ(read("/v1/connectors/slack/workspaces/T0NEWS/channels?q=")["channels"].size(), 3u);
  EXPECT_EQ(get(port(), "/v1/connectors/slack/workspaces/T0NOPE/channels?q=news").status, 404);

  EXPECT_EQ(status("POST", "/v1/connectors/slack/connect", R"({"fields":{"bot_token":"xoxp-123456789012","app_token":"xapp-123456789012"}})"), 400);
  EXPECT_EQ(status("POST", "/v1/connectors/slack/connect", R"({"fields":{"bot_token":"xoxb-123456789012","app_token":"xapp-123456789012"}})"), 200);
  // The tokens are not kept anywhere the service answers with.
  EXPECT_EQ(get(port(), "/v1/connectors/slack/status").body.find("123456789012"), std::string::npos);
  EXPECT_EQ(read("/v1/connectors/slack/status")["workspaces"].size(), 3u);
}

TEST_F(SettingsHttpTest, PanelSettingsRefuseWhatTheyCannotKeep) {
  EXPECT_EQ(status("PATCH", "/v1/connectors/gmail/filters", R"({"filters":[{"field":"body","value":"x"}]})"), 400);
  EXPECT_EQ(status("PATCH", "/v1/connectors/gmail/filters", R"({"filters":[{"field":"from","value":""}]})"), 400);
  EXPECT_EQ(status("PATCH", "/v1/connectors/hubspot/hidden-fields", R"({"hidden_fields":["password"]})"), 400);
  EXPECT_EQ(status("PATCH", "/v1/connectors/hubspot/hidden-fields", R"({"hidden_fields":["phone","phone"]})"), 200);
  EXPECT_EQ(status("POST", "/v1/connectors/hubspot/mcp-connect"), 200);
  EXPECT_EQ(connector("hubspot")["hidden_fields"], Json::parse(R"(["phone"])"));
}

TEST_F(SettingsHttpTest, OnlyPersonalSkillsChange) {
  EXPECT_EQ(status("PATCH", "/v1/skills/meeting-notes", R"({"title":"Mine now"})"), 403);
  EXPECT_EQ(status("DELETE", "/v1/skills/meeting-notes", ""), 403);
  EXPECT_EQ(status("PATCH", "/v1/skills/rundown-check", R"({"title":""})"), 400);
  EXPECT_EQ(status("PATCH", "/v1/skills/rundown-check", R"({"title":"Rundown timing"})"), 200);
  EXPECT_EQ(status("DELETE", "/v1/skills/weather-brief", ""), 200);
  EXPECT_EQ(status("DELETE", "/v1/skills/weather-brief", ""), 404);
  std::string titles;
  const Json managed = read("/v1/skills?view=managed");
  for (const Json& s : managed["skills"]) titles += s["title"].get<std::string>() + ";";
  EXPECT_EQ(titles, "Meeting notes;Proofreading;Rundown timing;");
}

TEST_F(SettingsHttpTest, MemoryEditsAndSettings) {
  EXPECT_EQ(status("PATCH", "/v1/memory/mem-1", R"({"content":"  "})"), 400);
  EXPECT_EQ(status("PATCH", "/v1/memory/mem-9", R"({"content":"x"})"), 404);
  EXPECT_EQ(status("PATCH", "/v1/memory/mem-1", R"({"content":"Rundowns as a list."})"), 200);
  EXPECT_EQ(read("/v1/memory")["memory"][0]["content"], "Rundowns as a list.");
  EXPECT_EQ(status("PUT", "/v1/memory/settings", R"({"enabled":false})"), 400);
  EXPECT_EQ(read("/v1/memory/settings")["enabled"], true);
  EXPECT_EQ(status("PUT", "/v1/memory/settings", R"({"enabled":false,"auto_remember":false})"), 200);
  EXPECT_EQ(read("/v1/memory/settings")["enabled"], false);
  EXPECT_EQ(status("DELETE", "/v1/memory", ""), 200);
  EXPECT_EQ(read("/v1/memory")["memory"].size(), 0u);
}

TEST_F(SettingsHttpTest, PersonaBundlesInstallSaveAndDelete) {
  EXPECT_EQ(status("POST", "/v1/personas/install", R"({"bundle":{"id":"../x","name":"Bad"}})"), 400);
  EXPECT_EQ(status("POST", "/v1/personas/install", R"({"bundle":{"id":"writer","name":"Copy"}})"), 409);
  EXPECT_EQ(status("POST", "/v1/personas/install", R"({"bundle":{"id":"sports-desk","name":"Sports desk"}})"), 200);
  EXPECT_EQ(status("POST", "/v1/personas/sports-desk", R"({"name":"Sports editor"})"), 200);
  EXPECT_EQ(status("POST", "/v1/personas/writer", R"({"tagline":"Writes copy"})"), 200);
  EXPECT_EQ(read("/v1/personas/sports-desk")["name"], "Sports editor");
  EXPECT_EQ(read("/v1/personas/writer")["tagline"], "Writes copy");
  EXPECT_EQ(read("/v1/personas")["personas"].back()["name"], "Sports editor");
  EXPECT_EQ(status("DELETE", "/v1/personas/writer", ""), 403);
  EXPECT_EQ(status("DELETE", "/v1/personas/sports-desk", ""), 200);
  EXPECT_EQ(get(port(), "/v1/personas/sports-desk").status, 404);
}

TEST_F(SettingsHttpTest, UsageDefaultsAreKeptOnlyWhenValid) {
  EXPECT_EQ(status("POST", "/v1/settings/default-video-model", R"({"model":"no-such-model"})"), 400);
  EXPECT_EQ(status("POST", "/v1/settings/default-video-model", R"({"model":"kelvanto-video-pro"})"), 200);
  EXPECT_EQ(status("POST", "/v1/settings/credit-reminder", R"({"mode":"threshold","threshold":0})"), 400);
  EXPECT_EQ(status("POST", "/v1/settings/credit-reminder", R"({"mode":"sometimes","threshold":5})"), 400);
  EXPECT_EQ(status("POST", "/v1/settings/credit-reminder", R"({"mode":"threshold","threshold":250})"), 200);
  Json settings = read("/v1/settings");
  EXPECT_EQ(settings["default_video_model"], "kelvanto-video-pro");
  EXPECT_EQ(settings["credit_reminder"], Json::parse(R"({"mode":"threshold","threshold":250})"));
}

TEST_F(SettingsHttpTest, ProjectSettingsApplyToATaskOrAreCleared) {
  const std::string record = R"({"id":"desk","name":"News desk","rules":"Use metric units","materials":["/srv/desk"],"output_directory":""})";
  for (const std::string& body : {R"({"session_id":"task-1","project":)" + record + "}", std::string(R"({"session_id":"task-1","project":null})")}) {
    const auto reply = send(port(), "POST", "/v1/work-projects/context", body);
    EXPECT_EQ(reply.status, 200) << body;
    EXPECT_EQ(Json::parse(reply.body), Json::parse(R"({"ok":true})")) << body;
  }
  for (const std::string body : {R"({"project":null})", R"({"session_id":"task-1","project":"desk"})", R"({"session_id":"task-1","project":{"name":"No id"}})"}) {
    const auto reply = send(port(), "POST", "/v1/work-projects/context", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(Json::parse(reply.body), Json::parse(R"({"ok":false,"error":"Could not apply project settings."})")) << body;
  }
}

}  // namespace
}  // namespace standin_test
