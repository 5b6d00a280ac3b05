// The Media Studio's endpoints of the service: echoes, digests, paging, revisions and the
// misbehaviours the page tests switch on.
#include <gtest/gtest.h>

#include <glib.h>

#include <set>
#include <string>

#include "kelvanto/core/json.hpp"
#include "shared_service.hpp"
#include "standin_process.hpp"

namespace standin_test {
namespace {

using kel::json::Json;

Json json_of(const Response& r) { return Json::parse(r.body, nullptr, false); }

class MediaEndpoints : public SharedService {
 protected:
  static Response send(const std::string& method, const std::string& path, const std::string& body,
                       std::vector<std::string> headers = {"Content-Type: application/json"}) {
    headers.push_back(std::string("X-Kelvanto-Token: ") + kToken);
    return http(Request{.port = service_->port, .path = path, .method = method, .headers = headers, .body = body});
  }
  static void faults(const Json& body) { ASSERT_EQ(send("POST", "/v1/standin/media-faults", body.dump()).status, 200); }
};

std::string sha256_of(const std::string& data) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data.data(), static_cast<gssize>(data.size()));
  std::string out = digest;
  g_free(digest);
  return out;
}

TEST_F(MediaEndpoints, ASourceEchoesTheFileUnlessTheFaultIsOn) {
  const std::string data(1234, 'v');
  const char* path = "/v1/media/sources?name=take%201.mp4&type=video%2Fmp4";
  Json good = json_of(send("POST", path, data, {"Content-Type: application/octet-stream"}));
  EXPECT_EQ(good["source"]["name"], "take 1.mp4");
  EXPECT_EQ(good["source"]["mimeType"], "video/mp4");
  EXPECT_EQ(good["source"]["bytes"], 1234);
  EXPECT_EQ(good["source"]["sha256"], sha256_of(data));

  faults({{"wrongEcho", true}});
  Json bad = json_of(send("POST", path, data, {"Content-Type: application/octet-stream"}));
  faults({{"wrongEcho", false}});
  EXPECT_NE(bad["source"]["name"], "take 1.mp4");
}

TEST_F(MediaEndpoints, TalkingProductionsArePagedAndTheRepeatedCursorIsSwitchable) {
  std::set<std::string> ids;
  std::set<std::string> cursors;
  std::string path = "/v1/talking-productions";
  for (int pages = 0; pages < 10; ++pages) {
    Json page = json_of(get(service_->port, path));
    for (const Json& p : page["projects"]) ids.insert(p["id"].get<std::string>());
    if (!page.contains("nextCursor")) break;
    std::string cursor = page["nextCursor"];
    ASSERT_TRUE(cursors.insert(cursor).second) << "cursor repeated: " << cursor;
    path = "/v1/talking-productions?cursor=" + cursor;
  }
  EXPECT_GE(ids.size(), 3u);

  faults({{"repeatedCursor", true}});
  Json first = json_of(get(service_->port, "/v1/talking-productions"));
  Json second = json_of(get(service_->port, "/v1/talking-productions?cursor=" + first["nextCursor"].get<std::string>()));
  faults({{"repeatedCursor", false}});
  EXPECT_EQ(first["nextCursor"], second["nextCursor"]);
}

TEST_F(MediaEndpoints, AnUploadMustCarryTheDigestOfItsBytes) {
  const std::string data = "presenter image bytes";
  auto upload = [&](const std::string& digest) {
    return send("POST", "/v1/talking/uploads/library", data,
                {"Content-Type: image/png", "X-Kelvanto-File-Name: anchor%20one.png", "X-Kelvanto-Content-Sha256: " + digest});
  };
  EXPECT_EQ(upload(std::string(64, '0')).status, 400);
  Response ok = upload(sha256_of(data));
  ASSERT_EQ(ok.status, 200);
  Json asset = json_of(ok)["asset"];
  EXPECT_EQ(asset["sha256"], sha256_of(data));
  EXPECT_EQ(asset["bytes"], data.size());
  EXPECT_EQ(asset["name"], "anchor one.png");
  EXPECT_EQ(get(service_->port, "/v1/talking/assets/" + asset["id"].get<std::string>()).status, 200);
}

TEST_F(MediaEndpoints, DeletesAnswerTheNextRevisionAndRefuseAStaleOne) {
  Json created = json_of(send("POST", "/v1/talking-productions", Json{{"id", "prod-delete-me"}, {"title", "Short-lived"}}.dump()));
  ASSERT_EQ(created["project"]["title"], "Short-lived");
  EXPECT_EQ(send("POST", "/v1/talking-productions/prod-delete-me/delete", R"({"expectedRevision":7})").status, 409);
  Json gone = json_of(send("POST", "/v1/talking-productions/prod-delete-me/delete", R"({"expectedRevision":1})"));
  EXPECT_EQ(gone, (Json{{"id", "prod-delete-me"}, {"revision", 2}, {"schemaVersion", 1}, {"state", "deleted"}}));
}

TEST_F(MediaEndpoints, ACanvasSaveAcknowledgesTheNextRevisionOfItsRequest) {
  Json project = json_of(get(service_->port, "/v1/commercial-canvas/projects/canvas-launch"))["project"];
  int revision = project["revision"];
  Json saved = json_of(send("PUT", "/v1/commercial-canvas/projects/canvas-launch", Json{{"project", project}, {"requestId", "req-1"}}.dump()));
  EXPECT_EQ(saved["acknowledgedRevision"], revision + 1);
  EXPECT_EQ(saved["requestId"], "req-1");
  // The same base revision again is now stale.
  EXPECT_EQ(send("PUT", "/v1/commercial-canvas/projects/canvas-launch", Json{{"project", project}, {"requestId", "req-2"}}.dump()).status, 409);
}

TEST_F(MediaEndpoints, TheClipBatchLosesAnIntentOnlyWithTheFaultOn) {
  Json requests = Json::array({Json{{"id", "r1"}, {"segmentId", "s1"}}, Json{{"id", "r2"}, {"segmentId", "s2"}}});
  std::string body = Json{{"requests", requests}}.dump();
  EXPECT_EQ(json_of(send("POST", "/v1/drama/cloud/intents/clip/batch", body))["intents"].size(), 2u);
  faults({{"missingIntent", true}});
  Json short_batch = json_of(send("POST", "/v1/drama/cloud/intents/clip/batch", body));
  faults({{"missingIntent", false}});
  EXPECT_EQ(short_batch["intents"].size(), 1u);
}

}  // namespace
}  // namespace standin_test
