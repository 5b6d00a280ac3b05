// The short drama's way to a film through the service: story import, storyboard plans applied by
// revision, clip choices, the receipt-bound composition, its manifests and the output actions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kelvanto/core/json.hpp"
#include "shared_service.hpp"
#include "standin_process.hpp"

namespace standin_test {
namespace {

using kel::json::Json;

class DramaFilm : public SharedService {
 protected:
  // Returns the parsed body even when the status is wrong, so a failed step is reported with its
  // answer and the later steps still run. The content type can be changed for raw uploads.
  static Json call(const std::string& method, const std::string& path, const std::string& body, int want,
                   const char* type = "application/json") {
    Response r = http(Request{.port = port(), .path = path, .method = method,
                              .headers = {std::string("Content-Type: ") + type, std::string("X-Kelvanto-Token: ") + kToken}, .body = body});
    EXPECT_EQ(r.status, want) << method << " " << path << ": " << r.body;
    return Json::parse(r.body, nullptr, false);
  }
  // Reads the project's jobs until the one wanted is ready; the stand-in's jobs finish in seconds.
  static Json ready_job(const std::string& project, const std::string& kind) {
    // A hundred reads with 200 ms between them wait about 20 seconds before giving up.
    for (int i = 0; i < 100; ++i) {
      Json page = call("GET", "/v1/drama/cloud/jobs?projectId=" + project, "", 200);
      for (const Json& job : page["jobs"]) {
        // The first match in the service's order is returned, so a caller must not have two ready
        // jobs of one kind in the project if it needs a certain one.
        if (job["kind"] == kind && job["state"] == "ready") return job;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "no " << kind << " became ready";
    // The failure does not stop the test, so the caller goes on with a null value.
    return Json();
  }
};

TEST_F(DramaFilm, AStoryFileIsImportedAsTextWithinTheDocumentBounds) {
  // "港口起风了。" saved as GB18030, with Windows line ends.
  const std::string gb = "\xb8\xdb\xbf\xda\xc6\xf0\xb7\xe7\xc1\xcb\xa1\xa3\r\nThe ferry waits.";
  Json story = call("POST", "/v1/drama/import-story?name=story.txt", gb, 200, "application/octet-stream");
  EXPECT_EQ(story["schemaVersion"], 1);
  EXPECT_EQ(story["name"], "story.txt");
  // The story comes back as UTF-8, and the Windows line end has become a single \n.
  EXPECT_EQ(story["story"], "\xe6\xb8\xaf\xe5\x8f\xa3\xe8\xb5\xb7\xe9\xa3\x8e\xe4\xba\x86\xe3\x80\x82\nThe ferry waits.");
  // Three refusals: 50001 characters, a NUL inside the text, and nothing but white space. The
  // length 3 is passed because the string would otherwise end at the NUL.
  for (const std::string& bad : {std::string(50001, 'x'), std::string("a\0b", 3), std::string(" \n ")}) {
    EXPECT_EQ(call("POST", "/v1/drama/import-story?name=story.txt", bad, 400, "application/octet-stream")["code"], "drama_invalid");
  }
}

// One long chain in which each step uses ids, revisions or receipts from the answers before it, so
// the order of the calls matters.
TEST_F(DramaFilm, APlanAppliesToItsRevisionAndTheFilmIsComposedFromChosenClips) {
  const std::string id = "2c6b8c1e-1111-4222-8333-444455556666";
  Json doc = call("POST", "/v1/drama/projects?response=project", Json{{"id", id}, {"title", "Ferry"}, {"aspectRatio", "9:16"}}.dump(), 200)["project"];
  doc["story"] = "The harbour at dusk. The captain says \"We sail now.\" The ferry leaves. The storm breaks.";
  // The saved answer replaces doc, which then carries the revision that the plan must name below.
  doc = call("PUT", "/v1/drama/projects/" + id, doc.dump(), 200)["project"];
  const std::string plans_path = "/v1/drama/projects/" + id + "/plans";
  Json plans = call("GET", plans_path, "", 200);
  EXPECT_EQ(plans["projectId"], id);
  ASSERT_EQ(plans["plans"].size(), 2u);
  // A reference into plans, so plans must outlive it and stay unchanged.
  const Json& scenes = plans["plans"][0];
  // The story's four sentences become four segments, and the words the captain speaks in the
  // second become its one line.
  ASSERT_EQ(scenes["segments"].size(), 4u);
  ASSERT_EQ(scenes["segments"][1]["lines"].size(), 1u);
  EXPECT_EQ(scenes["segments"][1]["lines"][0]["text"], "We sail now.");
  EXPECT_EQ(plans["plans"][1]["segments"].size(), 3u);

  // Revision 1 is behind the project since the story was saved, so the plan is refused. The same
  // plan with doc's revision then passes.
  EXPECT_EQ(call("POST", plans_path, Json{{"id", scenes["id"]}, {"revision", 1}}.dump(), 409)["code"], "drama_conflict");
  Json applied = call("POST", plans_path, Json{{"id", scenes["id"]}, {"revision", doc["revision"]}}.dump(), 200)["project"];
  // Applying a plan is itself a change and raises the revision by one, so later requests use the
  // revision from applied, not doc.
  EXPECT_EQ(applied["revision"], doc["revision"].get<int>() + 1);
  EXPECT_EQ(applied["segments"], scenes["segments"]);

  const std::string segment = applied["segments"][0]["id"];
  Json request{{"id", "r1"}, {"projectId", id}, {"projectRevision", applied["revision"]}, {"segmentId", segment}, {"mode", "std"}};
  call("POST", "/v1/drama/cloud/intents/clip/batch", Json{{"requests", {request}}}.dump(), 200);
  Json clip = ready_job(id, "clip");

  const std::string production = "3c6b8c1e-1111-4222-8333-444455556666";
  call("POST", "/v1/drama/productions", Json{{"id", production}, {"projectId", id}, {"projectRevision", applied["revision"]}, {"title", "Ferry"}}.dump(), 200);
  // The extra braces make selections an array holding one object. The asset id names no clip, so
  // the choice is refused with 400.
  Json wrong{{"productionId", production}, {"selections", {{{"segmentId", segment}, {"assetId", "not-a-clip"}}}}};
  call("PUT", "/v1/drama/productions/selections", wrong.dump(), 400);
  // One of the four segments gets a clip, and that is enough for the composition below.
  Json chosen{{"productionId", production}, {"selections", {{{"segmentId", segment}, {"assetId", clip["assetId"]}}}}};
  EXPECT_EQ(call("PUT", "/v1/drama/productions/selections", chosen.dump(), 200)["production"]["selections"], chosen["selections"]);

  const std::string actions = "/v1/drama/productions/" + production;
  Json estimate = call("POST", actions + "/estimate", "{}", 200);
  EXPECT_EQ(estimate["maximum"], 6);
  // Compose accepts only a receipt from the estimate; any other text is a conflict and must not
  // start a film.
  call("POST", actions + "/compose", Json{{"receipt", "stale"}}.dump(), 409);
  Json started = call("POST", actions + "/compose", Json{{"receipt", estimate["receipt"]}}.dump(), 200);
  // The same receipt again is the same compose (an answer lost on the way): the film it started.
  EXPECT_EQ(call("POST", actions + "/compose", Json{{"receipt", estimate["receipt"]}}.dump(), 200)["job"]["id"], started["job"]["id"]);
  Json film = ready_job(id, "composition");
  EXPECT_EQ(film["id"], started["job"]["id"]);

  Json manifest = call("GET", "/v1/drama/cloud/jobs/" + film["id"].get<std::string>() + "/manifest", "", 200);
  EXPECT_EQ(manifest["jobId"], film["id"]);
  // The canvas follows from the project's 9:16 ratio, upright rather than wide.
  EXPECT_EQ(manifest["canvas"], "1080x1920");
  EXPECT_EQ(manifest["segments"], chosen["selections"]);
  // This list is read without a project filter, and the entry is copied out of the temporary
  // answer.
  Json local = call("GET", "/v1/drama/local-compositions", "", 200)["compositions"][0];
  EXPECT_EQ(local["productionId"], production);
  EXPECT_EQ(call("GET", "/v1/drama/cloud/local-compositions/" + local["id"].get<std::string>() + "/manifest", "", 200)["id"], local["id"]);

  const std::string output = "/v1/drama/cloud/outputs/composition/" + film["id"].get<std::string>();
  // The three actions run in this order because deletion is final: a hidden film can still be
  // deleted, but a deleted one answers restore with 409.
  EXPECT_EQ(call("POST", output, R"({"action":"hide"})", 200)["state"], "hidden");
  EXPECT_EQ(call("POST", output, R"({"action":"delete"})", 200)["state"], "deleted");
  call("POST", output, R"({"action":"restore"})", 409);
}

}  // namespace
}  // namespace standin_test
