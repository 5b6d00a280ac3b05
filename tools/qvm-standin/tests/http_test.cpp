// The HTTP contract of the service, against the real binary on loopback.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <fstream>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"
#include "shared_service.hpp"
#include "standin_process.hpp"

namespace standin_test {
namespace {

// Sends real requests to a running service and checks the status, headers and JSON or file bodies
// that come back. Tests on the HttpTest fixture share the helpers port() and service_: some write
// a file into the service's home and then ask over HTTP what became of it, others change state
// through one route and read it back through another. Within such a test the calls build on each
// other, so their order matters. Several tests undo their changes at the end, by deleting the
// file, disconnecting or signing in again. The brand test starts a service of its own because it
// needs an extra environment variable.
constexpr char kUuid[] = "123e4567-e89b-12d3-a456-426614174000";
// The third group starts with 4, which makes this a version 4 UUID, while kUuid has a 1 there. The
// media artifacts route is tested with both: this one is served, kUuid is refused.
constexpr char kUuid4[] = "9f1c2a3b-4d5e-4f60-8a7b-0c1d2e3f4a5b";
// 64 lowercase hex digits. PathParametersAreConfined drops one with substr(1) to get a 63-digit
// value that must be refused.
const std::string kHash(64, 'a');

// Gives back a bracketed note instead of failing when there is no error text, so the comparison in
// the calling test fails and prints what arrived, with the whole body if it was not JSON.
std::string error_of(const Response& r) {
  auto parsed = kel::json::parse(r.body);
  if (!parsed) return "<not JSON: " + r.body + ">";
  const kel::json::Node* error = parsed->find("error");
  return error && error->kind == kel::json::Kind::String ? error->text : "<no error field>";
}

class HttpTest : public SharedService {};

// The fields a fresh conversation starts from: the preferred model is the first one the
// settings answer offers, and the default workspace is a folder of the service's home.
TEST_F(HttpTest, HealthNamesTheDefaultsOfANewConversation) {
  auto health = kel::json::parse(get(port(), "/v1/health").body);
  auto settings = kel::json::parse(get(port(), "/v1/settings").body);
  // Stops here if either body was not JSON, because the lines below dereference both.
  ASSERT_TRUE(health && settings);
  const kel::json::Node* chat = health->find("text_chat_enabled");
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->kind, kel::json::Kind::Bool);
  EXPECT_TRUE(chat->boolean);
  const kel::json::Node* model = health->find("model");
  const kel::json::Node* models = settings->find("models");
  ASSERT_TRUE(model && models);
  ASSERT_FALSE(models->items.empty());
  ASSERT_NE(models->items[0].find("id"), nullptr);
  EXPECT_EQ(model->kind, kel::json::Kind::String);
  // The two answers are compared with each other rather than with a fixed model name, so the list
  // of models can change without touching this test.
  EXPECT_EQ(model->text, models->items[0].find("id")->text);
  const kel::json::Node* workspace = health->find("default_workspace");
  ASSERT_NE(workspace, nullptr);
  const std::filesystem::path folder = workspace->text;
  // The workspace must lie directly in the home: home/x passes, home/x/y and the home itself do
  // not.
  EXPECT_EQ(folder.parent_path(), service_->home.path());
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
}

TEST_F(HttpTest, HealthNeedsTheToken) {
  // get sends the token by itself, as the 200 here shows; the plain http calls below send just the
  // headers they are given.
  Response ok = get(port(), "/v1/health");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("content-type"), "application/json");
  auto body = kel::json::parse(ok.body);
  ASSERT_TRUE(body);
  ASSERT_NE(body->find("status"), nullptr);
  EXPECT_EQ(body->find("status")->text, "ok");

  struct Case {
    const char* name;
    std::vector<std::string> headers;
  };
  // The token cut to 63 characters and the token with one character added must fail like a wrong
  // one, so the comparison has to cover the whole length. In the last case the semicolon is
  // libcurl's notation for a header with an empty value. With a colon and nothing after it,
  // libcurl would leave the header out and the case would repeat "no token".
  const Case refused[] = {
      {"no token", {}},
      {"wrong token", {"X-Kelvanto-Token: " + std::string(64, 'f')}},
      {"token prefix", {"X-Kelvanto-Token: " + std::string(kToken).substr(0, 63)}},
      {"token with more", {"X-Kelvanto-Token: " + std::string(kToken) + "0"}},
      {"empty token", {"X-Kelvanto-Token;"}},
  };
  for (const Case& c : refused) {
    Response r = http({.port = port(), .path = "/v1/health", .headers = c.headers});
    EXPECT_EQ(r.status, 401) << c.name;
    EXPECT_EQ(r.header("content-type"), "application/json") << c.name;
    // The message is the same for each case, so the answer does not tell a missing token from a
    // nearly right one.
    EXPECT_EQ(error_of(r), "missing or invalid API token") << c.name;
  }
}

TEST_F(HttpTest, ArtifactRoutesServeAnMp4) {
  // The test creates no artifact beforehand, so the routes must serve a video for any well-formed
  // id, the all-zero UUID included.
  const std::string paths[] = {
      std::string("/v1/drama/assets/") + kUuid,
      std::string("/v1/drama/assets/00000000-0000-0000-0000-000000000000"),
      std::string("/v1/drama/local-compositions/") + kUuid + "/content",
      std::string("/v1/drama/productions/") + kUuid + "/media",
      std::string("/v1/drama/cloud/assets/") + kUuid + "/content",
      std::string("/v1/drama/cloud/assets/") + kUuid + "/playback-content",
      "/v1/drama/cloud/library/asset/" + kHash + "/" + kUuid + "/content",
      "/v1/drama/cloud/library/subject/" + kHash + "/" + kUuid + "/assets/" + kUuid + "/content",
      std::string("/v1/talking/assets/") + kUuid + "/content",
      std::string("/v1/media/artifacts/") + kUuid4 + "/output.mp4",
  };
  for (const std::string& path : paths) {
    Response r = get(port(), path, {"X-Kelvanto-User: user%40example.com"});
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("content-type"), "video/mp4") << path;
    // An MP4 file starts with a four-byte box size followed by the box type, so "ftyp" stands at
    // offset 4. The size check comes first and is fatal because substr throws when the offset lies
    // past the end.
    ASSERT_GE(r.body.size(), 12u) << path;
    EXPECT_EQ(r.body.substr(4, 4), "ftyp") << path;
  }
}

TEST_F(HttpTest, PathParametersAreConfined) {
  // A secret beside the service's folders must never come out through a parameter.
  write_text(service_->home.path() / "secret.txt", "TOP-SECRET-CONTENT");
  struct Case {
    std::string path;
    // Handed to the request as path_as_is. Without it libcurl resolves dot segments before
    // sending: /v1/knowledge/personal/documents/../../secret.txt/download would leave the client
    // as /v1/knowledge/secret.txt/download, and the service would never see the dots.
    bool as_is;
  };
  // Each path breaks one rule for its parameter: a UUID in capitals or without hyphens, slashes
  // hidden as %2f, the wrong UUID version, a hash one digit short, an unknown or capitalised
  // scope, an underscore in a document id, dot segments, and an id of 161 characters.
  const Case cases[] = {
      {"/v1/drama/assets/123E4567-E89B-12D3-A456-426614174000", false},
      {"/v1/drama/assets/123e4567e89b12d3a456426614174000", false},
      {"/v1/drama/assets/..%2f..%2fsecret.txt", false},
      {std::string("/v1/media/artifacts/") + kUuid + "/output.mp4", false},  // not version 4
      {"/v1/drama/cloud/library/asset/" + kHash.substr(1) + "/" + kUuid + "/content", false},
      {"/v1/knowledge/shared/documents/sample/download", false},
      {"/v1/knowledge/Enterprise/documents/sample/download", false},
      {"/v1/knowledge/personal/documents/a_b/download", false},
      {"/v1/knowledge/personal/documents/..%2F..%2Fsecret.txt/download", false},
      {"/v1/knowledge/personal/documents/../../secret.txt/download", true},
      {"/v1/knowledge/personal/documents/%2e%2e/download", true},
      {"/v1/knowledge/personal/documents/" + std::string(161, 'a') + "/download", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> headers{std::string("X-Kelvanto-Token: ") + kToken};
    // The token is added by hand because this call goes through http for the sake of path_as_is.
    // Without it the answer would be 401, which the check below does not accept, and the path
    // would never be put to the test.
    Response r = http({.port = port(), .path = c.path, .headers = headers, .path_as_is = c.as_is});
    EXPECT_EQ(r.curl_code, CURLE_OK) << c.path;
    // It does not matter which refusal comes: a bad parameter, nothing found, or 501, the answer
    // for a path under /v1 that matches no route.
    EXPECT_TRUE(r.status == 400 || r.status == 404 || r.status == 501) << c.path << " -> " << r.status;
    // Checked apart from the status, since an error answer could still carry the file's text in
    // its body.
    EXPECT_EQ(r.body.find("TOP-SECRET-CONTENT"), std::string::npos) << c.path;
  }
}

TEST_F(HttpTest, KnowledgeDocumentsDownload) {
  // The folders below knowledge are the scope and the document id. The request names just these
  // two, so the service has to find the file name itself, and it comes back in
  // content-disposition.
  write_text(service_->home.path() / "knowledge/enterprise/doc-7/报告.pdf", "%PDF-1.4 tiny");
  Response fixture = get(port(), "/v1/knowledge/enterprise/documents/doc-7/download");
  EXPECT_EQ(fixture.status, 200);
  EXPECT_EQ(fixture.body, "%PDF-1.4 tiny");
  EXPECT_EQ(fixture.header("content-type"), "application/pdf");
  // The two Chinese characters take three bytes each in UTF-8. The plain filename has an
  // underscore for each of the six bytes, and filename* carries the same bytes percent-encoded, E6
  // 8A A5 and E5 91 8A.
  EXPECT_EQ(fixture.header("content-disposition"),
            "attachment; filename=\"______.pdf\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf");

  // The test writes no file for this id; the service has to supply the sample document itself. An
  // ASCII name reads the same in both forms of the header.
  Response sample = get(port(), "/v1/knowledge/personal/documents/sample/download");
  EXPECT_EQ(sample.status, 200);
  EXPECT_NE(sample.body.find("sample knowledge document"), std::string::npos);
  EXPECT_EQ(sample.header("content-disposition"), "attachment; filename=\"sample.txt\"; filename*=UTF-8''sample.txt");

  // The id is well formed but names nothing, so this is the 404 of a failed lookup and not the
  // refusal of a bad parameter.
  Response missing = get(port(), "/v1/knowledge/personal/documents/no-such-doc/download");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(error_of(missing), "knowledge document not found");
}

// The automations are those of the home's file, as written; without one there are none.
TEST_F(HttpTest, AutomationsListTheHomesFile) {
  const std::filesystem::path file = service_->home.path() / "kelvanto/automations.json";
  // Removing a file that does not exist is no error, so this works whether or not an earlier test
  // left one.
  std::filesystem::remove(file);
  Response none = get(port(), "/v1/automations");
  EXPECT_EQ(none.status, 200);
  // Compared as exact text, so the answer must also be compact JSON without spaces.
  EXPECT_EQ(none.body, R"({"tasks":[]})");

  // The file appears while the service is running, so the next request must read it afresh and not
  // answer from what it knew before.
  write_text(file, R"({"tasks":[{"id":"a1","title":"Morning brief","enabled":true,"unseen_runs":2}]})");
  auto listed = kel::json::parse(get(port(), "/v1/automations").body);
  ASSERT_TRUE(listed);
  const kel::json::Node* tasks = listed->find("tasks");
  ASSERT_TRUE(tasks && tasks->items.size() == 1);
  EXPECT_EQ(tasks->items[0].find("title")->text, "Morning brief");

  // Valid JSON, but tasks is an object instead of a list. The service must report this as an error
  // and not pass it off as an empty list.
  write_text(file, R"({"tasks":{}})");
  Response broken = get(port(), "/v1/automations");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(error_of(broken), "the automations file is not readable");
  // Leaves no damaged file behind for other tests that use the same home.
  std::filesystem::remove(file);
}

// An automation is created, run, reported finished and deleted; bad input changes nothing.
TEST_F(HttpTest, AutomationsRunFromCreationToFinish) {
  const std::filesystem::path file = service_->home.path() / "kelvanto/automations.json";
  std::filesystem::remove(file);
  std::vector<std::string> token{std::string("X-Kelvanto-Token: ") + kToken, "Content-Type: application/json"};
  // The default body is an empty JSON object, which is what the run, finalize and delete calls
  // send.
  auto call = [&](const std::string& method, const std::string& path, const std::string& body = "{}") {
    return http({.port = port(), .path = path, .method = method, .headers = token, .body = body});
  };

  // A title of a single space counts as missing. The next call has a proper title but a cron
  // expression with four fields instead of five.
  EXPECT_EQ(call("POST", "/v1/automations", R"({"title":" ","instructions":"x","cron":"0 8 * * *"})").status, 400);
  EXPECT_EQ(call("POST", "/v1/automations", R"({"title":"t","instructions":"x","cron":"0 8 * *"})").status, 400);
  // A refused creation must not even create the file.
  EXPECT_FALSE(std::filesystem::exists(file));

  auto created = kel::json::parse(call("POST", "/v1/automations", R"({"title":"Morning news","instructions":"Brief me","cron":"0 8 * * *"})").body);
  ASSERT_TRUE(created);
  // The service chooses the id, and the paths below are built from it.
  const std::string id = created->find("task")->find("id")->text;

  // The word "no" in quotes is a string, and enabled takes a boolean. The valid change after it
  // sets the schedule to 9:30 from Monday to Friday, which is read back further down.
  EXPECT_EQ(call("PATCH", "/v1/automations/" + id, R"({"enabled":"no"})").status, 400);
  EXPECT_EQ(call("PATCH", "/v1/automations/" + id, R"({"cron":"30 9 * * 1-5"})").status, 200);

  // Starting a run hands the instructions back as the prompt, together with a run id. The run
  // counts as finished only after the caller reports it through finalize with that id.
  auto run = kel::json::parse(call("POST", "/v1/automations/" + id + "/run").body);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->find("prompt")->text, "Brief me");
  EXPECT_FALSE(run->find("request_id")->text.empty());
  const std::string run_id = run->find("run_id")->text;
  // The automation exists but the run does not, so finalize must look the run up and not simply
  // mark the latest one.
  EXPECT_EQ(call("POST", "/v1/automations/" + id + "/runs/run-unknown/finalize").status, 404);
  EXPECT_EQ(call("POST", "/v1/automations/" + id + "/runs/" + run_id + "/finalize").status, 200);

  auto task = kel::json::parse(get(port(), "/v1/automations/" + id).body);
  ASSERT_TRUE(task);
  const kel::json::Node* stored = task->find("task");
  EXPECT_EQ(stored->find("schedule_raw")->find("cron")->text, "30 9 * * 1-5");
  // at(0) throws if no run was recorded, so the test fails here instead of reading past the end of
  // the list.
  EXPECT_EQ(stored->find("runs")->items.at(0).find("status")->text, "finished");

  EXPECT_EQ(call("DELETE", "/v1/automations/" + id).status, 200);
  EXPECT_EQ(get(port(), "/v1/automations/" + id).status, 404);
  std::filesystem::remove(file);
}

// Resolving an item removes it once; routing keeps one "default" binding and clears it with null.
TEST_F(HttpTest, InboxResolvesAndRoutes) {
  std::vector<std::string> token{std::string("X-Kelvanto-Token: ") + kToken, "Content-Type: application/json"};
  auto post = [&](const std::string& path, const std::string& body) {
    return http({.port = port(), .path = path, .method = "POST", .headers = token, .body = body});
  };
  // Asks the service again on each call, so the counts before and after are both current.
  auto items = [&] { return kel::json::parse(get(port(), "/v1/inbox?state=pending").body)->find("items")->items.size(); };
  const std::size_t before = items();
  // The test adds no items itself; it relies on approve-send-rundown being pending when it starts.
  // The item is not put back, so a second pass over the same inbox would fail.
  ASSERT_GT(before, 0u);
  // An empty resolution must leave the item in place, otherwise the valid call that follows would
  // already get the 404.
  EXPECT_EQ(post("/v1/inbox/approve-send-rundown/resolve", R"({"resolution":""})").status, 400);
  EXPECT_EQ(post("/v1/inbox/approve-send-rundown/resolve", R"({"resolution":"approve"})").status, 200);
  EXPECT_EQ(post("/v1/inbox/approve-send-rundown/resolve", R"({"resolution":"approve"})").status, 404);
  // Three calls, but the count drops by one: the refused and the repeated one change nothing.
  EXPECT_EQ(items(), before - 1);

  // The status is not checked here; the exact text of the routing answer shows whether the binding
  // was stored.
  post("/v1/inbox/routing/binding", R"({"name":"default","channel":"slack","target":"#desk"})");
  EXPECT_EQ(get(port(), "/v1/inbox/routing").body, R"({"bindings":[{"name":"default","channel":"slack","target":"#desk"}]})");
  // A null channel takes the binding out of the list altogether and does not leave an entry with a
  // null in it.
  post("/v1/inbox/routing/binding", R"({"name":"default","channel":null,"target":""})");
  EXPECT_EQ(get(port(), "/v1/inbox/routing").body, R"({"bindings":[]})");
}

// The lease connection needs all three fields before it counts as configured.
TEST_F(HttpTest, LeaseConnectionIsConfiguredOnlyWhenComplete) {
  std::vector<std::string> token{std::string("X-Kelvanto-Token: ") + kToken, "Content-Type: application/json"};
  auto post = [&](const std::string& path, const std::string& body) {
    return http({.port = port(), .path = path, .method = "POST", .headers = token, .body = body});
  };
  // Looks for the exact text, so it depends on the answer having no space after the colon.
  auto configured = [&] { return get(port(), "/v1/connectors/bresko-lease/status").body.find(R"("configured":true)") != std::string::npos; };
  EXPECT_FALSE(configured());
  // The password is missing. The check after it makes sure that the two fields sent were not
  // enough to count as a connection.
  EXPECT_EQ(post("/v1/connectors/bresko-lease/configure", R"({"fields":{"address":"https://lease.example","account":"a"}})").status, 400);
  EXPECT_FALSE(configured());
  EXPECT_EQ(post("/v1/connectors/bresko-lease/configure", R"({"fields":{"address":"https://lease.example","account":"a","password":"p"}})").status, 200);
  EXPECT_TRUE(configured());
  // Brings the connection back to the state the first check of this test expects.
  post("/v1/connectors/bresko-lease/disconnect", "{}");
  EXPECT_FALSE(configured());
}

// Keeps the order of the answer, so callers can check sorting as well as content. A body that is
// not JSON or has no events gives an empty list, which fails the comparisons below.
std::vector<std::string> event_ids(const std::string& body) {
  std::vector<std::string> ids;
  auto parsed = kel::json::parse(body);
  if (!parsed || !parsed->find("events")) return ids;
  for (const auto& event : parsed->find("events")->items) ids.push_back(event.find("id")->text);
  return ids;
}

TEST_F(HttpTest, AuditFiltersAndLimitsTheRecord) {
  EXPECT_EQ(event_ids(get(port(), "/v1/audit?limit=150").body).size(), 5u);
  // The expected order is newest first, with ev-5 before ev-2. Filters add up: naming the tool as
  // well narrows the two gmail events to one, and limit=1 keeps ev-6 from the front of the list.
  EXPECT_EQ(event_ids(get(port(), "/v1/audit?limit=150&connector=gmail").body), (std::vector<std::string>{"ev-5", "ev-2"}));
  EXPECT_EQ(event_ids(get(port(), "/v1/audit?connector=gmail&tool=gmail_send").body), (std::vector<std::string>{"ev-5"}));
  EXPECT_EQ(event_ids(get(port(), "/v1/audit?limit=1").body), (std::vector<std::string>{"ev-6"}));
  // A limit out of range is refused and not cut down to the nearest allowed value; 150 is still
  // accepted above.
  EXPECT_EQ(get(port(), "/v1/audit?limit=-1").status, 400);
  EXPECT_EQ(get(port(), "/v1/audit?limit=99999").status, 400);
}

TEST_F(HttpTest, ToolServersNeedACommandOrAnAddress) {
  auto listed = [&] { return get(port(), "/v1/mcp").body.find(R"("name":"archive")") != std::string::npos; };
  // A server needs exactly one of command and url: this entry has neither, the next has both. The
  // third has a command but a name that would climb out of a folder.
  EXPECT_EQ(send(port(), "POST", "/v1/mcp", R"({"name":"archive","config":{}})").status, 400);
  EXPECT_EQ(send(port(), "POST", "/v1/mcp", R"({"name":"archive","config":{"command":"a","url":"http://127.0.0.1:1/"}})").status, 400);
  EXPECT_EQ(send(port(), "POST", "/v1/mcp", R"({"name":"../archive","config":{"command":"a"}})").status, 400);
  EXPECT_FALSE(listed());
  EXPECT_EQ(send(port(), "POST", "/v1/mcp", R"({"name":"archive","config":{"command":"archive-mcp"}})").status, 200);
  // The name alone decides, so even an identical entry is a conflict and not a silent success.
  EXPECT_EQ(send(port(), "POST", "/v1/mcp", R"({"name":"archive","config":{"command":"archive-mcp"}})").status, 409);
  EXPECT_TRUE(listed());
  // The new config has neither a command nor an address. It is refused although the stored entry
  // has a command, so the rule holds for changes as well as for new entries.
  EXPECT_EQ(send(port(), "PATCH", "/v1/mcp/archive", R"({"config":{"args":[]}})").status, 400);
  EXPECT_EQ(send(port(), "DELETE", "/v1/mcp/archive", "").status, 200);
  EXPECT_EQ(send(port(), "DELETE", "/v1/mcp/archive", "").status, 404);
  EXPECT_FALSE(listed());
}

TEST_F(HttpTest, ConnectorConnectsOnlyWithEveryField) {
  // Also returns false when notion is not in the list at all; the check for true after connecting
  // is what proves that it is listed.
  auto notion = [&] {
    auto parsed = kel::json::parse(get(port(), "/v1/connectors").body);
    for (const auto& c : parsed->find("connectors")->items) {
      if (c.find("name")->text == "notion") return c.find("connected")->boolean;
    }
    return false;
  };
  // The workspace field is missing, so nothing may be connected yet.
  EXPECT_EQ(send(port(), "POST", "/v1/connectors/notion/connect", R"({"fields":{"token":"t"}})").status, 400);
  EXPECT_FALSE(notion());
  EXPECT_EQ(send(port(), "POST", "/v1/connectors/notion/connect", R"({"fields":{"token":"t","workspace":"Wiki"}})").status, 200);
  EXPECT_TRUE(notion());
  EXPECT_EQ(send(port(), "POST", "/v1/connectors/notion/disconnect").status, 200);
  EXPECT_FALSE(notion());
  EXPECT_EQ(send(port(), "POST", "/v1/connectors/nothing/connect").status, 404);
}

// The service signs the client out after it changed the password; the fixture's "keep-signed-in"
// stands for an answer that does not.
TEST_F(HttpTest, PasswordChangeSignsOut) {
  // The demo account's file is written when the service first answers a page request.
  ASSERT_EQ(get(port(), "/v1/account/status").status, 200);
  auto file = kel::read_file(service_->home.path() / "kelvanto" / "demo-account.json");
  ASSERT_TRUE(file.has_value());
  auto record = kel::json::parse(*file);
  // Read from the file so that the test does not depend on a fixed demo password.
  const std::string password = record->find("password")->text;
  auto change = [&](const std::string& current, const std::string& next) {
    // The values are pasted into the JSON without escaping, so they must not contain quotes or
    // backslashes.
    return send(port(), "POST", "/v1/account/password", R"({"currentPassword":")" + current + R"(","newPassword":")" + next + R"("})");
  };
  auto signed_in = [&] { return get(port(), "/v1/account/status").body.find(R"("signed_in":true)") != std::string::npos; };
  // A wrong current password gives 403. With the right one, a new password that is too short gives
  // 400.
  EXPECT_EQ(change("wrong", "a-new-password").status, 403);
  EXPECT_EQ(change(password, "short").status, 400);
  EXPECT_EQ(change(password, "keep-signed-in").body, R"({"ok":true,"signed_in":true})");
  EXPECT_TRUE(signed_in());
  // The old password is still accepted here, after the successful change above, and again in the
  // login below. The service answers as if the password had changed but goes on taking the one
  // from the file.
  EXPECT_EQ(change(password, "a-new-password").body, R"({"ok":true,"signed_in":false,"account":null,"local_user_id":null})");
  EXPECT_FALSE(signed_in());
  // Signs in again so that the account is left as the test found it.
  EXPECT_EQ(send(port(), "POST", "/v1/account/login", R"({"email":"demo@kelvanto.local","password":")" + password + R"("})").status, 200);
  EXPECT_TRUE(signed_in());
}

TEST_F(HttpTest, UnknownRoutesAnswerJsonErrors) {
  Response unknown = get(port(), "/v1/no-such-area");
  // Under /v1 an unknown path answers 501 and names the method and path, which points to a route
  // still to be written. Paths outside /v1 get a plain 404, as the last case shows.
  EXPECT_EQ(unknown.status, 501);
  EXPECT_EQ(unknown.header("content-type"), "application/json");
  EXPECT_EQ(error_of(unknown), "GET /v1/no-such-area is not implemented in the development service");

  std::vector<std::string> token{std::string("X-Kelvanto-Token: ") + kToken};
  Response post = http({.port = port(), .path = "/v1/no-such-area/binding", .method = "POST", .headers = token});
  EXPECT_EQ(post.status, 501);

  // The path exists for GET, so the answer is 405 and not the 501 of an unknown route.
  Response wrong_method = http({.port = port(), .path = "/v1/health", .method = "DELETE", .headers = token});
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(error_of(wrong_method), "method not allowed");

  Response outside = get(port(), "/index.html");
  EXPECT_EQ(outside.status, 404);
  EXPECT_EQ(error_of(outside), "not found");
}

TEST_F(HttpTest, CorsOnlyForTheAppOrigin) {
  Response app = get(port(), "/v1/health", {"Origin: kelvanto://localhost"});
  EXPECT_EQ(app.status, 200);
  EXPECT_EQ(app.header("access-control-allow-origin"), "kelvanto://localhost");

  // The page must be able to read a refusal too.
  Response app_refused = http({.port = port(), .path = "/v1/health", .headers = {"Origin: kelvanto://localhost"}});
  EXPECT_EQ(app_refused.status, 401);
  EXPECT_EQ(app_refused.header("access-control-allow-origin"), "kelvanto://localhost");

  // The list holds near misses: another scheme and port, the literal "null" that browsers send for
  // opaque origins, and a host that merely begins with the right one. The request still succeeds,
  // because without the allow header it is the browser that keeps the answer from the page.
  for (const char* origin : {"http://localhost:5173", "null", "kelvanto://localhost.evil", "https://example.com"}) {
    Response other = get(port(), "/v1/health", {std::string("Origin: ") + origin});
    EXPECT_EQ(other.status, 200) << origin;
    EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u) << origin;
  }

  // Carries no token, because browsers do not send custom headers on a preflight. The service has
  // to answer it before any token check.
  std::vector<std::string> preflight{"Access-Control-Request-Method: GET",
                                     "Access-Control-Request-Headers: x-kelvanto-token, x-kelvanto-user"};
  auto with_origin = [&](const char* origin) {
    auto h = preflight;
    h.push_back(std::string("Origin: ") + origin);
    return http({.port = port(), .path = "/v1/sessions", .method = "OPTIONS", .headers = h});
  };
  Response ok = with_origin("kelvanto://localhost");
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.header("access-control-allow-origin"), "kelvanto://localhost");
  // The search is case-sensitive, so the service must list the names in this spelling even though
  // the request asked for them in lower case.
  std::string allowed = ok.header("access-control-allow-headers");
  for (const char* h : {"X-Kelvanto-Token", "X-Kelvanto-User", "Content-Type"}) {
    EXPECT_NE(allowed.find(h), std::string::npos) << h;
  }
  Response refused = with_origin("https://example.com");
  // Unlike the plain GET above, a preflight from a foreign origin is refused outright and names no
  // allowed headers.
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.headers.count("access-control-allow-origin"), 0u);
  EXPECT_EQ(refused.headers.count("access-control-allow-headers"), 0u);
}

TEST_F(HttpTest, LogNamesRequestsButNeverTheToken) {
  get(port(), "/v1/health", {"X-Kelvanto-User: someone%40example.com"});
  // Both streams are searched, so it does not matter which one a log line goes to.
  std::string log = service_->process->out() + service_->process->err();
  EXPECT_NE(log.find("GET /v1/health 200"), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos);
  // The part before the @ sign reads the same encoded and decoded, so this finds the user in
  // either form.
  EXPECT_EQ(log.find("someone"), std::string::npos);
}

}  // namespace
}  // namespace standin_test

namespace standin_test {
namespace {

// The signed-in enterprise's brand comes from a file in the home, read on every call.
TEST(AccountBrand, TheHomesBrandFileIsTheAccountsBrandPolicy) {
  Service service;
  ASSERT_TRUE(service.start_ready({{"KELVANTO_ENTERPRISE_BASE_URL", "https://enterprise.example"}}))
      << service.process->err();
  // Parses a fresh answer on each call. A pointer from find reaches into that value, so it may be
  // used only within the same statement; branded below keeps one answer alive for several checks.
  auto status = [&] { return kel::json::parse(get(service.port, "/v1/account/status").body).value(); };
  EXPECT_TRUE(status().find("brand_policy")->is_null());
  // The base URL is set in the environment from the start, yet it stays hidden and configured
  // stays false until the brand file exists.
  EXPECT_EQ(status().find("enterprise_base_url")->text, "");
  EXPECT_FALSE(status().find("configured")->boolean);
  std::filesystem::create_directories(service.home.path() / "kelvanto");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the next status request reads it.
  std::ofstream(service.home.path() / "kelvanto" / "enterprise-brand.json")
      << R"({"name":"Acme TV","logo_data_url":"","theme":{"color":"#102030","mode":"dark"}})";
  auto branded = status();
  EXPECT_EQ(branded.find("brand_policy")->find("name")->text, "Acme TV");
  EXPECT_EQ(branded.find("brand_policy")->find("theme")->find("mode")->text, "dark");
  EXPECT_EQ(branded.find("enterprise_base_url")->text, "https://enterprise.example");
  EXPECT_TRUE(branded.find("configured")->boolean);
}

}  // namespace
}  // namespace standin_test
