// The Media Studio's endpoints of the service: echoes, digests, paging, revisions and the
// misbehaviours the page tests switch on.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <string>

#include "kelvanto/core/json.hpp"
#include "shared_service.hpp"
#include "standin_process.hpp"

namespace standin_test {
namespace {

using kel::json::Json;

// Parses without throwing and does not look at the status. A body that is not JSON shows up as a
// failed expectation in the caller, so tests that care about the status check the Response itself.
Json json_of(const Response& r) { return Json::parse(r.body, nullptr, false); }

// service_ is used from static methods, so it is one pointer shared by the tests rather than a
// member of each. What a test leaves behind can meet the next one: tests therefore work on ids of
// their own, compare counts before and after, and switch off the faults they switch on.
class MediaEndpoints : public SharedService {
 protected:
  // Headers given by the caller replace the JSON content type instead of adding to it; the token
  // is appended in either case.
  static Response send(const std::string& method, const std::string& path, const std::string& body,
                       std::vector<std::string> headers = {"Content-Type: application/json"}) {
    headers.push_back(std::string("X-Kelvanto-Token: ") + kToken);
    return http(Request{.port = service_->port, .path = path, .method = method, .headers = headers, .body = body});
  }
  // Sets the named switches in the service. The ASSERT leaves this helper, not the test that
  // called it, so the test goes on after a refused switch.
  static void faults(const Json& body) { ASSERT_EQ(send("POST", "/v1/standin/media-faults", body.dump()).status, 200); }
};

// The length is passed explicitly, so a NUL among the bytes is hashed like any other. GLib hands
// over a string the caller must free, hence the copy before g_free. The result is 64 lowercase hex
// digits.
std::string sha256_of(const std::string& data) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data.data(), static_cast<gssize>(data.size()));
  std::string out = digest;
  g_free(digest);
  return out;
}

TEST_F(MediaEndpoints, ASourceEchoesTheFileUnlessTheFaultIsOn) {
  const std::string data(1234, 'v');
  const char* path = "/v1/media/sources?name=take%201.mp4&type=video%2Fmp4";
  // The header says octet-stream while the query says video/mp4; the expected mimeType shows that
  // the query decides. The name comes back decoded, with %20 as a space.
  Json good = json_of(send("POST", path, data, {"Content-Type: application/octet-stream"}));
  EXPECT_EQ(good["source"]["name"], "take 1.mp4");
  EXPECT_EQ(good["source"]["mimeType"], "video/mp4");
  EXPECT_EQ(good["source"]["bytes"], 1234);
  EXPECT_EQ(good["source"]["sha256"], sha256_of(data));

  faults({{"wrongEcho", true}});
  Json bad = json_of(send("POST", path, data, {"Content-Type: application/octet-stream"}));
  // Off again before the check, so later requests to the shared service get a true echo.
  faults({{"wrongEcho", false}});
  EXPECT_NE(bad["source"]["name"], "take 1.mp4");
}

TEST_F(MediaEndpoints, TalkingProductionsArePagedAndTheRepeatedCursorIsSwitchable) {
  std::set<std::string> ids;
  std::set<std::string> cursors;
  std::string path = "/v1/talking-productions";
  // The cap of ten pages ends the walk even if the service kept handing out new cursors.
  for (int pages = 0; pages < 10; ++pages) {
    Json page = json_of(get(service_->port, path));
    for (const Json& p : page["projects"]) ids.insert(p["id"].get<std::string>());
    // This list leaves the field out on its last page; the drama jobs further down send null
    // instead.
    if (!page.contains("nextCursor")) break;
    std::string cursor = page["nextCursor"];
    // The insert fails for a cursor seen before, which would otherwise lead round the same pages
    // again.
    ASSERT_TRUE(cursors.insert(cursor).second) << "cursor repeated: " << cursor;
    path = "/v1/talking-productions?cursor=" + cursor;
  }
  // A lower bound, because other tests add productions to the same service.
  EXPECT_GE(ids.size(), 3u);

  faults({{"repeatedCursor", true}});
  Json first = json_of(get(service_->port, "/v1/talking-productions"));
  // Follows the first page's cursor. With the switch on, the page it leads to names that same
  // cursor again, which is the loop the page under test has to notice.
  Json second = json_of(get(service_->port, "/v1/talking-productions?cursor=" + first["nextCursor"].get<std::string>()));
  faults({{"repeatedCursor", false}});
  EXPECT_EQ(first["nextCursor"], second["nextCursor"]);
}

TEST_F(MediaEndpoints, AnUploadMustCarryTheDigestOfItsBytes) {
  const std::string data = "presenter image bytes";
  // The digest is the one thing that varies, so the two answers below differ because of it alone.
  // The file name is percent-encoded in its header and expected back with a plain space.
  auto upload = [&](const std::string& digest) {
    return send("POST", "/v1/talking/uploads/library", data,
                {"Content-Type: image/png", "X-Kelvanto-File-Name: anchor%20one.png", "X-Kelvanto-Content-Sha256: " + digest});
  };
  // The right length but not the digest of these bytes, so the refusal comes from comparing and
  // not from a malformed header.
  EXPECT_EQ(upload(std::string(64, '0')).status, 400);
  Response ok = upload(sha256_of(data));
  ASSERT_EQ(ok.status, 200);
  Json asset = json_of(ok)["asset"];
  EXPECT_EQ(asset["sha256"], sha256_of(data));
  EXPECT_EQ(asset["bytes"], data.size());
  EXPECT_EQ(asset["name"], "anchor one.png");
  EXPECT_EQ(get(service_->port, "/v1/talking/assets/" + asset["id"].get<std::string>()).status, 200);
  // The record and the bytes have separate addresses; the bytes come back under the content type
  // they were uploaded with.
  Response content = get(service_->port, "/v1/talking/assets/" + asset["id"].get<std::string>() + "/content");
  EXPECT_EQ(content.body, data);
  EXPECT_EQ(content.header("content-type"), "image/png");
}

TEST_F(MediaEndpoints, DeletesAnswerTheNextRevisionAndRefuseAStaleOne) {
  Json created = json_of(send("POST", "/v1/talking-productions", Json{{"id", "prod-delete-me"}, {"title", "Short-lived"}}.dump()));
  ASSERT_EQ(created["project"]["title"], "Short-lived");
  // A new production is at revision 1, so 7 does not match. The refusal has to leave it in place,
  // or the next delete would have nothing to remove.
  EXPECT_EQ(send("POST", "/v1/talking-productions/prod-delete-me/delete", R"({"expectedRevision":7})").status, 409);
  Json gone = json_of(send("POST", "/v1/talking-productions/prod-delete-me/delete", R"({"expectedRevision":1})"));
  // Compared as a whole object, so an extra or missing field fails too. Deleting counts as a
  // change: revision 1 becomes 2.
  EXPECT_EQ(gone, (Json{{"id", "prod-delete-me"}, {"revision", 2}, {"schemaVersion", 1}, {"state", "deleted"}}));
}

TEST_F(MediaEndpoints, ACanvasSaveAcknowledgesTheNextRevisionOfItsRequest) {
  Json project = json_of(get(service_->port, "/v1/commercial-canvas/projects/canvas-launch"))["project"];
  // Read from the answer instead of written down, since the canvas belongs to the shared service
  // and may have been saved before.
  int revision = project["revision"];
  // The project goes back whole and carries the revision it was read at; that is the base the
  // service compares.
  Json saved = json_of(send("PUT", "/v1/commercial-canvas/projects/canvas-launch", Json{{"project", project}, {"requestId", "req-1"}}.dump()));
  EXPECT_EQ(saved["acknowledgedRevision"], revision + 1);
  EXPECT_EQ(saved["requestId"], "req-1");
  // The same base revision again is now stale.
  EXPECT_EQ(send("PUT", "/v1/commercial-canvas/projects/canvas-launch", Json{{"project", project}, {"requestId", "req-2"}}.dump()).status, 409);
}

TEST_F(MediaEndpoints, TheClipBatchLosesAnIntentOnlyWithTheFaultOn) {
  Json requests = Json::array({Json{{"id", "r1"}, {"segmentId", "s1"}}, Json{{"id", "r2"}, {"segmentId", "s2"}}});
  std::string body = Json{{"requests", requests}}.dump();
  // With the fault off, two requests give two intents. The same body is sent again below, so the
  // switch is the one difference between the two answers.
  EXPECT_EQ(json_of(send("POST", "/v1/drama/cloud/intents/clip/batch", body))["intents"].size(), 2u);
  faults({{"missingIntent", true}});
  Json short_batch = json_of(send("POST", "/v1/drama/cloud/intents/clip/batch", body));
  faults({{"missingIntent", false}});
  EXPECT_EQ(short_batch["intents"].size(), 1u);
}

TEST_F(MediaEndpoints, AClipRequestSentAgainAnswersTheClipItStarted) {
  std::string body = Json{{"requests", Json::array({Json{{"id", "again-1"}, {"segmentId", "s1"}}})}}.dump();
  // The request id again-1 is what ties the two sends together. The second must give the jobId of
  // the first, not a second clip.
  Json first = json_of(send("POST", "/v1/drama/cloud/intents/clip/batch", body));
  Json second = json_of(send("POST", "/v1/drama/cloud/intents/clip/batch", body));
  ASSERT_EQ(first["intents"].size(), 1u);
  ASSERT_EQ(second["intents"].size(), 1u);
  EXPECT_EQ(second["intents"][0]["jobId"], first["intents"][0]["jobId"]);
}

TEST_F(MediaEndpoints, AReviewSettlesAJobWhoseOutcomeWasLost) {
  Json jobs = json_of(get(service_->port, "/v1/media/jobs"))["jobs"];
  // Needs a job that is interrupted at this moment. The review below settles it, so another test
  // looking for one would have to find a different job.
  auto lost = std::find_if(jobs.begin(), jobs.end(), [](const Json& j) { return j["status"] == "interrupted"; });
  ASSERT_NE(lost, jobs.end());
  // The iterator points into jobs, which therefore has to stay alive and unchanged until the last
  // use of it.
  const std::string path = "/v1/media/jobs/" + (*lost)["id"].get<std::string>() + "/review";
  Json reviewed = json_of(send("POST", path, "{}"));
  EXPECT_EQ(reviewed["job"]["id"], (*lost)["id"]);
  EXPECT_EQ(reviewed["job"]["status"], "succeeded");
  // Once settled, the job has no lost outcome left to review.
  EXPECT_EQ(send("POST", path, "{}").status, 409);
}

// A finished talking operation names its video and its narration audio; each reads back as
// the bytes its record promises.
TEST_F(MediaEndpoints, FinishedTalkingOperationsCarryTheirAudio) {
  std::string id;
  // Looks the production up by title over the pages, as its id is not known here and the list may
  // not show it on the first page. The walk ends when it is found or the pages run out; the ASSERT
  // after it tells the two apart.
  for (std::string path = "/v1/talking-productions"; id.empty();) {
    Json page = json_of(get(service_->port, path));
    for (const Json& p : page["projects"])
      if (p["title"] == "Morning headlines") id = p["id"];
    if (!page.contains("nextCursor")) break;
    path = "/v1/talking-productions?cursor=" + page["nextCursor"].get<std::string>();
  }
  ASSERT_FALSE(id.empty());
  // Holds a media record against the content it points to: type, size and digest. Its ASSERTs
  // return from the lambda alone, so the remaining operations are still checked after a failure.
  auto check = [this](const Json& media, const std::string& type) {
    ASSERT_TRUE(media.is_object()) << type;
    EXPECT_EQ(media["mimeType"], type);
    Response content = get(service_->port, "/v1/talking/assets/" + media["assetId"].get<std::string>() + "/content");
    ASSERT_EQ(content.status, 200);
    EXPECT_EQ(content.header("content-type"), type);
    EXPECT_EQ(content.body.size(), media["bytes"].get<std::size_t>());
    // Hashing what was received catches content that has the right length but the wrong bytes.
    EXPECT_EQ(sha256_of(content.body), media["sha256"]);
  };
  Json operations = json_of(get(service_->port, "/v1/talking/projects/" + id + "/operations"))["operations"];
  ASSERT_EQ(operations.size(), 3u);
  for (const Json& op : operations) {
    ASSERT_EQ(op["state"], "ready");
    check(op["audio"], "audio/wav");
    check(op["video"], "video/mp4");
    // Two assets, not one file served under two types.
    EXPECT_NE(op["audio"]["assetId"], op["video"]["assetId"]);
  }
  Json compositions = json_of(get(service_->port, "/v1/talking/projects/" + id + "/compositions"))["compositions"];
  ASSERT_EQ(compositions.size(), 1u);
  check(compositions[0]["audio"], "audio/wav");
}

TEST_F(MediaEndpoints, APresenterAStoryboardUsesIsNotDeleted) {
  Json created = json_of(send("POST", "/v1/talking-productions", Json{{"id", "prod-uses-lin"}, {"title", "Uses Lin"}}.dump()));
  ASSERT_EQ(created["project"]["id"], "prod-uses-lin");
  Json segments = Json::array({Json{{"id", "s1"}, {"presenterId", "presenter-lin"}}});
  // Revision 0 is the base of a storyboard that has not been saved yet. Fatal, because without the
  // saved segment nothing uses the presenter and the delete below would test something else.
  ASSERT_EQ(send("POST", "/v1/talking/projects/prod-uses-lin/workspace", Json{{"expectedRevision", 0}, {"segments", segments}}.dump()).status, 200);
  Response refused = send("POST", "/v1/talking/presenters/presenter-lin/delete", R"({"expectedRevision":1})");
  EXPECT_EQ(refused.status, 409);
  // A stale revision is answered with 409 too; the code shows that the refusal is about the use.
  EXPECT_EQ(json_of(refused)["code"], "presenter_in_use");
}

TEST_F(MediaEndpoints, CanvasMediaComesBackAsUploadedUnderAnyFileName) {
  const std::string data = "poster pixels";
  // The escapes are the UTF-8 bytes of 海报, followed by a space and 1.png. The name is sent in the
  // path and in the header, and is expected back decoded.
  Response up = send("POST", "/v1/commercial-canvas/media/%E6%B5%B7%E6%8A%A5%201.png", data,
                     {"Content-Type: image/png", "X-Kelvanto-File-Name: %E6%B5%B7%E6%8A%A5%201.png"});
  ASSERT_EQ(up.status, 200) << up.body;
  Json answer = json_of(up);
  EXPECT_EQ(answer["source"], "cloud");
  EXPECT_EQ(answer["name"], "海报 1.png");
  EXPECT_EQ(answer["bytes"], data.size());
  // The bytes are fetched by the assetId of the answer, so the odd file name plays no part in
  // reading them.
  Response back = get(service_->port, "/v1/commercial-canvas/media/" + answer["assetId"].get<std::string>() + "/content");
  EXPECT_EQ(back.body, data);
  EXPECT_EQ(back.header("content-type"), "image/png");
  // %01 decodes to a control character. The path is refused although the name in the header is a
  // plain one.
  EXPECT_EQ(send("POST", "/v1/commercial-canvas/media/%01.png", data, {"Content-Type: image/png", "X-Kelvanto-File-Name: x.png"}).status, 404);
}

// A presenter save names its request: the same request again changes nothing. An edit names
// the revision it read, and an image a storyboard uses stays.
TEST_F(MediaEndpoints, PresenterSavesAreIdempotentAndKeepImagesInUse) {
  // Uploads an image and returns its asset id. The two calls send different bytes, giving the
  // presenter two images to tell apart.
  auto upload = [](const std::string& data) {
    Response r = send("POST", "/v1/talking/uploads/presenter-library", data,
                      {"Content-Type: image/png", "X-Kelvanto-File-Name: a.png", "X-Kelvanto-Content-Sha256: " + sha256_of(data)});
    return json_of(r)["asset"]["id"].get<std::string>();
  };
  std::string front = upload("front image");
  std::string side = upload("side image");
  Json images = Json::array({Json{{"assetId", front}, {"label", "Medium shot"}, {"default", true}},
                             Json{{"assetId", side}, {"label", "Close-up"}, {"default", false}}});
  Json body{{"requestId", "save-1"}, {"name", "Chen Yu"}, {"voice", "voice-anchor-m"}, {"features", "glasses"}, {"images", images}};
  Json first = json_of(send("POST", "/v1/talking/presenters", body.dump()));
  // The identical body, requestId included. The presenter's id must stay the same, and the list
  // below must hold the name once.
  Json again = json_of(send("POST", "/v1/talking/presenters", body.dump()));
  ASSERT_EQ(first["presenter"]["images"].size(), 2u);
  EXPECT_EQ(again["presenter"]["id"], first["presenter"]["id"]);
  Json listed = json_of(get(service_->port, "/v1/talking/presenters"))["presenters"];
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const Json& p) { return p["name"] == "Chen Yu"; }), 1);
  // Without the requestId a repeat could not be recognised, so the save is refused outright.
  body.erase("requestId");
  EXPECT_EQ(send("POST", "/v1/talking/presenters", body.dump()).status, 400);

  const std::string id = first["presenter"]["id"];
  // The segment names a different presenter, so the image is in use through its imageId alone.
  Json segments = Json::array({Json{{"id", "s1"}, {"presenterId", "someone-else"}, {"imageId", side}}});
  ASSERT_EQ(send("POST", "/v1/talking/projects/prod-uses-side/workspace", Json{{"expectedRevision", 0}, {"segments", segments}}.dump()).status, 200);
  Json side_only = Json::array({images[1]});
  // The front image was the default and is dropped by this edit, so the side image takes the flag
  // over.
  side_only[0]["default"] = true;
  // An edit names the presenter and the revision it read. It needs a new requestId, since save-1
  // would be answered as the save already made.
  Json edit{{"requestId", "save-2"}, {"id", id}, {"expectedRevision", 1}, {"name", "Chen Yu"}, {"voice", "voice-host-en"}, {"images", side_only}};
  Json edited = json_of(send("POST", "/v1/talking/presenters", edit.dump()));
  EXPECT_EQ(edited["presenter"]["revision"], 2);
  EXPECT_EQ(edited["presenter"]["voice"], "voice-host-en");
  // Dropping the unused front image goes through; the one kept is marked as used by the storyboard
  // saved above.
  EXPECT_EQ(edited["presenter"]["images"][0]["inUse"], true);
  // Again a new request id, so that the service judges the revision instead of recognising save-2.
  edit["requestId"] = "save-3";
  EXPECT_EQ(send("POST", "/v1/talking/presenters", edit.dump()).status, 409);  // revision 1 is stale
  // The refused save did not count, so 2 is still current. This time the edit leaves out the side
  // image, which the segment still uses, and the code below tells this 409 from the stale one
  // above.
  edit["expectedRevision"] = 2;
  edit["images"] = Json::array({Json{{"assetId", front}, {"label", "Medium shot"}, {"default", true}}});
  Response kept = send("POST", "/v1/talking/presenters", edit.dump());
  EXPECT_EQ(kept.status, 409);
  EXPECT_EQ(json_of(kept)["code"], "image_in_use");
}

// A professional segment waits for its confirmation; a version repeats the inputs it was made from.
TEST_F(MediaEndpoints, ProfessionalOperationsWaitForConfirmationOrStop) {
  const std::string path = "/v1/talking/projects/prod-pro/operations";
  // Mode "pro" is what makes the operation wait. The callers get the operation itself, taken out
  // of the answer.
  auto submit = [&](const char* segment) {
    Json body{{"kind", "segment"}, {"segmentId", segment}, {"segment", Json{{"id", segment}, {"mode", "pro"}, {"script", "Hello there world"}}}};
    return json_of(send("POST", path, body.dump()))["operation"];
  };
  Json kept = submit("seg-a");
  Json dropped = submit("seg-b");
  EXPECT_EQ(kept["state"], "awaiting-confirmation");
  // One operation is confirmed and the other stopped, so both ways out of the waiting state are
  // covered.
  EXPECT_EQ(send("POST", "/v1/talking/operations/" + kept["id"].get<std::string>() + "/confirm", "{}").status, 200);
  Json stopped = json_of(send("POST", "/v1/talking/operations/" + dropped["id"].get<std::string>() + "/stop", "{}"));
  EXPECT_EQ(stopped["operation"]["state"], "stopped");
  // Stopping is final: a late confirmation must not start the work.
  EXPECT_EQ(send("POST", "/v1/talking/operations/" + dropped["id"].get<std::string>() + "/confirm", "{}").status, 409);
  Json operations = json_of(get(service_->port, path))["operations"];
  ASSERT_EQ(operations.size(), 2u);
  // Holds whichever operation is listed first, because neither the confirmed nor the stopped one
  // is waiting any more. The stopped one stays in the list, hence the size of 2.
  EXPECT_NE(operations[0]["state"], "awaiting-confirmation");
}

// A talking operation is listed under the request id it was submitted with, so a page whose answer
// was lost can find the operation that request made.
TEST_F(MediaEndpoints, ListedTalkingOperationsCarryTheirRequestId) {
  const std::string path = "/v1/talking/projects/prod-listed/operations";
  Json body{{"kind", "segment"}, {"segmentId", "seg-a"}, {"requestId", "req-listed-1"}, {"segment", Json{{"id", "seg-a"}, {"script", "Hello there world"}}}};
  Json made = json_of(send("POST", path, body.dump()))["operation"];
  Json operations = json_of(get(service_->port, path))["operations"];
  // The project id is used by this test alone, so its one operation is the one just made.
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0]["id"], made["id"]);
  EXPECT_EQ(operations[0]["requestId"], "req-listed-1");
}

// With slowOrders on, each paid order (a drama clip batch, a talking segment, a media job, a
// presenter production of the Marketing center) is answered that long after it is sent and listed
// only once as long again has passed; the same request sent again makes nothing more, and a bad
// value is refused. A Marketing center analysis request, which lists nothing, is answered late.
TEST_F(MediaEndpoints, SlowOrdersAreAnsweredAndListedLate) {
  constexpr int kSlowMs = 500;
  faults({{"slowOrders", kSlowMs}});
  const std::string talking = "/v1/talking/projects/prod-slow/operations";
  // Both clips belong to a project of their own, so the list filtered by projectId shows nothing
  // but them. That is why their Order needs no request id to match.
  Json clips{{"requests", Json::array({Json{{"id", "slow-clip-1"}, {"segmentId", "slow-s1"}, {"projectId", "drama-slow"}},
                                       Json{{"id", "slow-clip-2"}, {"segmentId", "slow-s2"}, {"projectId", "drama-slow"}}})}};
  Json segment{{"kind", "segment"}, {"segmentId", "seg-a"}, {"requestId", "req-slow-1"}, {"segment", Json{{"id", "seg-a"}, {"script", "Hello there world"}}}};
  Json job{{"operation", "canvas-image-edit"}, {"requestId", "slow-edit-1"}, {"title", "Relight"}, {"inputs", Json{{"tool", "Relight"}}}};
  Json production{{"id", "slow-presenter-1"}, {"title", "Spring launch presenter"}};
  // Each order: where it goes, the list that shows what it made, and the request id its items are
  // listed under, in the field `key` (empty: every item listed is its own).
  struct Order { std::string post; std::string list; const char* field; Json body; std::string request; const char* key = "requestId"; };
  // The media jobs and the productions are lists shared with other tests, so those two orders name
  // the id to count by; a production is found by its own id, not by a requestId.
  for (const Order& order : {Order{"/v1/drama/cloud/intents/clip/batch", "/v1/drama/cloud/jobs?projectId=drama-slow", "jobs", clips, ""},
                             Order{talking, talking, "operations", segment, ""},
                             Order{"/v1/media/jobs", "/v1/media/jobs", "jobs", job, "slow-edit-1"},
                             Order{"/v1/talking-productions", "/v1/talking-productions", "projects", production, "slow-presenter-1", "id"}}) {
    auto listed = [&] {
      // Copied into a value of its own, since the begin and end of the count have to come from one
      // and the same answer.
      Json items = json_of(get(service_->port, order.list))[order.field];
      return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [&](const Json& i) { return order.request.empty() || i.value(order.key, "") == order.request; }));
    };
    // The monotonic clock counts microseconds and ignores changes of the system time; 500 ms is
    // therefore compared as 500000.
    gint64 sent = g_get_monotonic_time();
    Response answer = send("POST", order.post, order.body.dump());
    ASSERT_EQ(answer.status, 200) << order.post;
    // A clip batch may be refused in part once the clip capacity is used up.
    Json answered = json_of(answer);
    // A batch makes as many items as it has intents; the other orders make one. The list has to
    // reach exactly this number.
    std::size_t made = answered.contains("intents") ? answered["intents"].size() : 1;
    ASSERT_GE(made, 1u) << order.post;
    EXPECT_GE(g_get_monotonic_time() - sent, gint64{kSlowMs} * 1000) << order.post;
    // Has to be read straight after the answer, while the second delay of 500 ms is still running.
    EXPECT_EQ(listed(), 0u) << order.post;
    // The same order again, before the first one was seen in the list, as a page would do that got
    // no sign of it. It must add nothing to the number expected below.
    ASSERT_EQ(send("POST", order.post, order.body.dump()).status, 200);
    // Up to 50 waits of 100 ms, about 5 seconds, ten times the delay, so a busy machine does not
    // fail the test. The exact count is checked after it.
    for (int tries = 0; tries < 50 && listed() < made; ++tries) g_usleep(100 * 1000);
    EXPECT_EQ(listed(), made) << order.post;
  }
  gint64 asked = g_get_monotonic_time();
  ASSERT_EQ(send("POST", "/v1/marketing/studio/analysis/prepare", R"({"reference_url":"https://example.test/ad"})").status, 200);
  EXPECT_GE(g_get_monotonic_time() - asked, gint64{kSlowMs} * 1000);
  EXPECT_EQ(send("POST", "/v1/standin/media-faults", R"({"slowOrders":-1})").status, 400);
  // Zero switches the delay off; left on, it would slow the orders of later tests.
  faults({{"slowOrders", 0}});
}

// listLate sets the listing delay apart from the answer's: an order answered soon (within the page's
// time limit) is listed only long after, past the time slowOrders alone would list it at; a bad value
// is refused.
TEST_F(MediaEndpoints, ListLateListsAnOrderLongAfterItsAnswer) {
  constexpr int kSlowMs = 200;
  constexpr int kLateMs = 1500;
  // Together these put the answer at 200 ms and the listing at 1700 ms after the send.
  faults({{"slowOrders", kSlowMs}, {"listLate", kLateMs}});
  const std::string talking = "/v1/talking/projects/prod-late/operations";
  Json segment{{"kind", "segment"}, {"segmentId", "seg-a"}, {"requestId", "req-late-1"}, {"segment", Json{{"id", "seg-a"}, {"script", "Hello there world"}}}};
  auto listed = [&] { return json_of(get(service_->port, talking))["operations"].size(); };
  gint64 sent = g_get_monotonic_time();
  ASSERT_EQ(send("POST", talking, segment.dump()).status, 200);
  EXPECT_GE(g_get_monotonic_time() - sent, gint64{kSlowMs} * 1000);
  EXPECT_EQ(listed(), 0u);
  // Past twice slowOrders after the send (when slowOrders alone lists it), still not listed.
  g_usleep(3 * kSlowMs * 1000);
  EXPECT_EQ(listed(), 0u);
  for (int tries = 0; tries < 50 && listed() == 0; ++tries) g_usleep(100 * 1000);
  EXPECT_EQ(listed(), 1u);
  // The clock is read after the operation was seen, so this proves it was not listed before 200 +
  // 1500 = 1700 ms.
  EXPECT_GE(g_get_monotonic_time() - sent, gint64{kSlowMs + kLateMs} * 1000);
  // A word where a number of milliseconds belongs.
  EXPECT_EQ(send("POST", "/v1/standin/media-faults", R"({"listLate":"soon"})").status, 400);
  // Both switches go back to zero, as each has a delay of its own.
  faults({{"slowOrders", 0}, {"listLate", 0}});
}

// "New contract task" orders a task that may cost too: with slowOrders on, the service answers the
// creation that long after it is made and lists the task only as long again after its answer, so a
// page pressed again, reloaded or opened in a second window meanwhile meets a slow service.
TEST_F(MediaEndpoints, SlowOrdersAnswerAndListAContractTaskLate) {
  constexpr int kSlowMs = 500;
  // Counts the whole list, because the order below sends no id of its own to look for; the test
  // compares against the count taken before it.
  auto tasks = [] { return json_of(get(service_->port, "/v1/bresko-contract/tasks"))["tasks"].size(); };
  const std::size_t before = tasks();
  faults({{"slowOrders", kSlowMs}});
  gint64 sent = g_get_monotonic_time();
  Response answer = send("POST", "/v1/bresko-contract/tasks", "{}");
  // Taken before the list is read, so the time of that request is not counted towards the answer's
  // delay.
  gint64 answered = g_get_monotonic_time();
  std::size_t listed_at_answer = tasks();
  for (int tries = 0; tries < 50 && tasks() == before; ++tries) g_usleep(100 * 1000);
  std::size_t listed_later = tasks();
  // All measurements are taken by now and the fault goes off before the first check. The ASSERT
  // below may leave the test, and the shared service must not stay slow then.
  faults({{"slowOrders", 0}});
  ASSERT_EQ(answer.status, 200);
  EXPECT_GE(answered - sent, gint64{kSlowMs} * 1000);
  EXPECT_EQ(listed_at_answer, before);
  EXPECT_EQ(listed_later, before + 1);
}

// An automation's Run now and a knowledge upload may cost too: with slowOrders on, each is answered
// that long after it is made, and the run or document it made is listed (in the automation and the
// list of automations, in the base's documents and its count) only as long again after its answer.
TEST_F(MediaEndpoints, SlowOrdersAnswerARunNowAndAKnowledgeUploadLate) {
  // Long enough that the lists read at the answer come before the listing time under a sanitizer
  // on a busy machine (a document's read takes three requests).
  constexpr int kSlowMs = 1500;
  // The automation and the knowledge base are made before the fault is switched on, so the delays
  // touch the two orders under test and not this preparation.
  Json automation = json_of(send("POST", "/v1/automations", R"({"title":"Slow digest","instructions":"Write the digest.","cron":"0 9 * * *"})"))["task"];
  const std::string run_path = "/v1/automations/" + automation.value("id", "");
  Json base = json_of(send("POST", "/v1/knowledge/personal/scopes", R"({"name":"Slow research"})"))["scope"];
  const std::string documents = "/v1/knowledge/personal/scopes/" + base.value("id", "") + "/documents";
  // The list is read between two reads of the detail: the run is listed at one moment, so when the
  // two agree the list was read on the same side of it (on a slow machine it may fall between).
  auto runs_listed = [&] {
    auto in_detail = [&] { return json_of(get(service_->port, run_path))["task"]["runs"].size(); };
    for (;;) {
      std::size_t first = in_detail();
      Json all = json_of(get(service_->port, "/v1/automations"))["tasks"];
      auto it = std::find_if(all.begin(), all.end(), [&](const Json& t) { return t.value("id", "") == automation.value("id", ""); });
      // An automation missing from the list counts as zero runs, which then has to agree with the
      // detail.
      std::size_t in_list = it == all.end() ? 0 : (*it)["runs"].size();
      // An example: the detail says 0, the run is listed, the list says 1 and the detail now says
      // 1. The two reads of the detail differ, so the round is thrown away, and the next one reads
      // 1 three times.
      if (in_detail() != first) continue;
      EXPECT_EQ(in_list, first);
      return first;
    }
  };
  // The same bracketing for documents: the count shown with the base is read between two reads of
  // its document list, and used when those two agree.
  auto documents_listed = [&] {
    auto listed = [&] { return json_of(get(service_->port, documents))["documents"].size(); };
    for (;;) {
      std::size_t first = listed();
      Json personal = json_of(get(service_->port, "/v1/knowledge/scopes"))["personal"];
      if (listed() != first) continue;
      for (const Json& s : personal) {
        if (s.value("id", "") == base.value("id", "")) {
          // The default of -1 matches no size, so a base listed without a count fails here.
          EXPECT_EQ(s.value("document_count", -1), static_cast<int>(first));
        }
      }
      return first;
    }
  };
  struct Order {
    const char* name;
    std::function<Response()> send;
    std::function<std::size_t()> listed;
  };
  // The entries hold lambdas that refer to the paths and ids above, so they can be used within
  // this test only.
  const Order orders[] = {
      {"run now", [&] { return send("POST", run_path + "/run", "{}"); }, runs_listed},
      {"knowledge upload", [&] {
         // The body is the raw file, not JSON, so the headers replace the default content type and
         // carry the encoded file name.
         return send("PUT", documents + "/upload", "# Slow notes\n", {"Content-Type: text/markdown", "X-Kelvanto-Filename: slow%20notes.md"});
       }, documents_listed},
  };
  faults({{"slowOrders", kSlowMs}});
  for (const Order& order : orders) {
    // Taken anew for each order, so the check is for exactly one more item than just before it.
    const std::size_t before = order.listed();
    gint64 sent = g_get_monotonic_time();
    Response answer = order.send();
    gint64 answered = g_get_monotonic_time();
    // Read at once after the answer, while the listing is still 1500 ms away.
    std::size_t listed_at_answer = order.listed();
    // Polls for about 5 seconds at most, more than three times the delay. The checks after it are
    // not fatal, so the second order and the reset at the end are reached even if the first fails.
    for (int tries = 0; tries < 50 && order.listed() == before; ++tries) g_usleep(100 * 1000);
    EXPECT_EQ(answer.status, 200) << order.name;
    EXPECT_GE(answered - sent, gint64{kSlowMs} * 1000) << order.name;
    EXPECT_EQ(listed_at_answer, before) << order.name;
    EXPECT_EQ(order.listed(), before + 1) << order.name;
  }
  faults({{"slowOrders", 0}});
}

// An image edit's result is a stored copy of its input, with a record that matches its bytes.
TEST_F(MediaEndpoints, AnImageEditFinishesWithAnImage) {
  const std::string data = "hero pixels";
  Json asset = json_of(send("POST", "/v1/commercial-canvas/media/hero.png", data, {"Content-Type: image/png", "X-Kelvanto-File-Name: hero.png"}));
  // The edit takes the asset uploaded just above as its input, so the result can be compared with
  // known bytes.
  Json body{{"operation", "canvas-image-edit"}, {"requestId", "edit-1"}, {"title", "Relight"}, {"inputs", Json{{"tool", "Relight"}, {"assetId", asset["assetId"]}}}};
  Json job = json_of(send("POST", "/v1/media/jobs", body.dump()))["job"];
  // There is no polling here: the job has to be finished after these 4.2 seconds, or the status
  // check below fails.
  g_usleep(4200 * 1000);
  Json jobs = json_of(get(service_->port, "/v1/media/jobs"))["jobs"];
  auto done = std::find_if(jobs.begin(), jobs.end(), [&](const Json& j) { return j["id"] == job["id"]; });
  ASSERT_NE(done, jobs.end());
  ASSERT_EQ((*done)["status"], "succeeded");
  const Json& output = (*done)["outputs"][0];
  EXPECT_EQ(output["kind"], "image");
  // The name is built from the title of the job, not from the hero.png that went in.
  EXPECT_EQ(output["name"], "Relight.png");
  Response back = get(service_->port, output["url"].get<std::string>());
  EXPECT_EQ(back.body, data);
  // The digest is taken from the bytes received and compared with the record, so a record
  // describing other content would fail.
  EXPECT_EQ(sha256_of(back.body), output["sha256"]);
}

// A local run's media is served only from its four folders; its record names the final film.
TEST_F(MediaEndpoints, LocalShortVideoRunsAndTheAutomaticEditorAnswer) {
  // The refused paths each differ from the first in one part: a folder that is not served, a run
  // that is not a local one, and a file name with an extension where the plain name is expected.
  for (const auto& [path, status] : std::vector<std::pair<std::string, unsigned>>{
           {"/v1/short-video/local-media/run_local_a1/final/film", 200},
           {"/v1/short-video/local-media/run_local_a1/storyboards/shot-2", 200},
           {"/v1/short-video/local-media/run_local_a1/other/film", 404},
           {"/v1/short-video/local-media/run_cloud_a1/final/film", 404},
           {"/v1/short-video/local-media/run_local_a1/final/film.mp4", 404}}) {
    Response r = get(service_->port, path);
    EXPECT_EQ(r.status, status) << path;
    if (status == 200) {
      EXPECT_EQ(r.header("content-type"), "video/mp4") << path;
    }
  }
  // The run names as its final film the very address that answered 200 above; refresh=1 in the
  // query is echoed as refreshed.
  Json run = json_of(get(service_->port, "/v1/short-video/runs/run_local_a1?refresh=1"))["run"];
  EXPECT_EQ(run["final"], "/v1/short-video/local-media/run_local_a1/final/film");
  EXPECT_EQ(run["refreshed"], true);
  EXPECT_EQ(json_of(send("POST", "/v1/autoedit/keywords/generate", R"({"topic":"weather"})"))["keywords"].size(), 3u);
  // Generating a script from an empty request is refused, while listing the voices with one is
  // fine.
  EXPECT_EQ(send("POST", "/v1/autoedit/scripts/generate", "{}").status, 400);
  EXPECT_EQ(json_of(send("POST", "/v1/autoedit/voices/list", "{}"))["voices"].size(), 2u);
}

TEST_F(MediaEndpoints, DramaDocumentsKeepTheirBoundsAndRevisions) {
  const std::string id = "0b6b8c1e-1111-4222-8333-444455556666";
  Json created = json_of(send("POST", "/v1/drama/projects?response=project", Json{{"id", id}, {"title", "Rain"}, {"aspectRatio", "9:16"}}.dump()));
  ASSERT_EQ(created["project"]["revision"], 1);
  Json doc = created["project"];
  const std::string path = "/v1/drama/projects/" + id;
  // One field is spoilt at a time: 301 seconds, an aspect ratio of 4:3, a title of 201 characters.
  // The key in the messages tells which case failed.
  for (const auto& [key, value] : {std::pair<const char*, Json>{"targetSeconds", 301}, {"aspectRatio", "4:3"}, {"title", std::string(201, 'x')}}) {
    // A fresh copy in each round, so the fault of one case does not leak into the next and doc
    // stays valid for the save below.
    Json bad = doc;
    bad[key] = value;
    Response r = send("PUT", path, bad.dump());
    EXPECT_EQ(r.status, 400) << key;
    EXPECT_EQ(json_of(r)["code"], "drama_invalid") << key;
  }
  doc["story"] = "A storm over the harbour.";
  // The document still says revision 1, and the answer is 2: the three refused saves did not move
  // the revision.
  EXPECT_EQ(json_of(send("PUT", path, doc.dump()))["project"]["revision"], 2);
  // The same document once more. It still carries revision 1 while the service is at 2, so it is a
  // conflict.
  Response stale = send("PUT", path, doc.dump());
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(json_of(stale)["code"], "drama_conflict");
}

TEST_F(MediaEndpoints, ClipRequestsBeyondCapacityAreRejectedAndJobsArePaged) {
  const std::string project = "1b6b8c1e-1111-4222-8333-444455556666";
  // Asked for at run time, because other tests order clips from the same service and take from the
  // same capacity.
  int remaining = json_of(get(service_->port, "/v1/drama/cloud/generation-capacity"))["remaining"];
  Json requests = Json::array();
  // One more than fits, through the <=. With 5 remaining, req-0 to req-5 are six requests: five
  // are accepted and one is rejected.
  for (int i = 0; i <= remaining; ++i) {
    requests.push_back(Json{{"id", "req-" + std::to_string(i)}, {"projectId", project}, {"segmentId", "seg-" + std::to_string(i)}, {"mode", "std"}});
  }
  Json batch = json_of(send("POST", "/v1/drama/cloud/intents/clip/batch", Json{{"requests", requests}}.dump()));
  EXPECT_EQ(batch["intents"].size(), static_cast<std::size_t>(remaining));
  ASSERT_EQ(batch["rejected"].size(), 1u);
  // The batch as a whole is still answered; the request that did not fit is reported beside the
  // intents with its own code.
  EXPECT_EQ(batch["rejected"][0]["code"], "drama_capacity");

  std::set<std::string> seen;
  std::string path = "/v1/drama/cloud/jobs?projectId=" + project;
  for (int pages = 0; pages < 10; ++pages) {
    Json page = json_of(get(service_->port, path));
    EXPECT_EQ(page["schemaVersion"], 1);
    // The insert is false for a job already seen, so pages that overlap fail here.
    for (const Json& job : page["jobs"]) EXPECT_TRUE(seen.insert(job["id"].get<std::string>()).second);
    if (page["nextCursor"].is_null()) break;
    path = "/v1/drama/cloud/jobs?projectId=" + project + "&cursor=" + page["nextCursor"].get<std::string>();
  }
  // Each accepted request has one job under this project, and the rejected one left none behind.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(remaining));
}


TEST_F(MediaEndpoints, ATalkingSegmentMadeWhileTheSwitchIsOnHasAnUnknownOutcomeForGood) {
  const std::string operations = "/v1/talking/projects/prod-unknown/operations";
  // Reads the state from the list, not from the answer to the order. "missing" keeps an operation
  // that is not listed apart from one listed without a state.
  const auto state_of = [&](const std::string& id) {
    const Json listed = json_of(send("GET", operations, ""));
    for (const Json& op : listed["operations"]) {
      if (op.value("id", "") == id) return op.value("state", "");
    }
    return std::string("missing");
  };
  // The request id is the one part that varies. A new id makes a new operation; one used before
  // leads back to the operation it made.
  const auto order = [&](const std::string& request) {
    return json_of(send("POST", operations, Json{{"kind", "segment"}, {"segmentId", "seg-1"}, {"requestId", request}}.dump()))["operation"];
  };
  faults({{"talkingUnknown", true}});
  Json lost = order("req-unknown-1");
  // Switched off while the first operation exists: the switch marks what is made under it, so
  // turning it off must not repair that operation.
  faults({{"talkingUnknown", false}});
  Json plain = order("req-unknown-2");
  EXPECT_EQ(lost["state"], "unknown");
  EXPECT_NE(plain["state"], "unknown");
  // 3.5 seconds, in microseconds. The plain operation reaches "ready" in this time, which shows
  // that the other had as long to finish and still did not.
  g_usleep(3'500'000);
  EXPECT_EQ(state_of(lost["id"].get<std::string>()), "unknown");
  EXPECT_EQ(state_of(plain["id"].get<std::string>()), "ready");
  // Asked again with its request id, it is the same operation, still unknown.
  EXPECT_EQ(order("req-unknown-1")["id"], lost["id"]);
}

}  // namespace
}  // namespace standin_test
