// The short drama's cloud reads through the service: a project's imports over cursor pages, the
// video models, and the reads that exist only for finished work.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kelvanto/core/json.hpp"
#include "shared_service.hpp"
#include "standin_process.hpp"

namespace standin_test {
namespace {

using kel::json::Json;

class DramaCloud : public SharedService {
 protected:
  // Sends one request with the token and returns the parsed answer. A status other than want is
  // recorded as a failure, but the test goes on.
  static Json call(const std::string& method, const std::string& path, const std::string& body, int want) {
    Response r = http(Request{.port = port(), .path = path, .method = method,
                              .headers = {"Content-Type: application/json", std::string("X-Kelvanto-Token: ") + kToken}, .body = body});
    EXPECT_EQ(r.status, want) << method << " " << path << ": " << r.body;
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing
    // here.
    return Json::parse(r.body, nullptr, false);
  }
};

TEST_F(DramaCloud, AProjectsImportsArePagedByCursorUntilNull) {
  const std::string id = "7d1e2f30-1111-4222-8333-444455556666";
  call("POST", "/v1/drama/projects?response=project", Json{{"id", id}, {"title", "Imports"}, {"aspectRatio", "16:9"}}.dump(), 200);
  std::set<std::string> names;
  std::string cursor;
  // The limit of ten pages ends the loop even if the service never sends a null cursor.
  for (int pages = 0; pages < 10; ++pages) {
    // The first request carries no cursor; later ones pass back the one from the page before.
    Json page = call("GET", "/v1/drama/cloud/imports?projectId=" + id + (cursor.empty() ? "" : "&cursor=" + cursor), "", 200);
    EXPECT_EQ(page["schemaVersion"], 1);
    EXPECT_EQ(page["projectId"], id);
    for (const Json& one : page["imports"]) {
      EXPECT_EQ(one["projectId"], id);
      names.insert(one["name"].get<std::string>());
    }
    if (page["nextCursor"].is_null()) break;
    cursor = page["nextCursor"].get<std::string>();
  }
  // Names are kept in a set, so an import repeated on two pages counts once and cannot hide a
  // missing one.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(names.count("Harbour wide shot.mp4"));
  // A project the service does not know is no error here: it answers 200 with an empty list.
  Json unknown = call("GET", "/v1/drama/cloud/imports?projectId=00000000-0000-4000-8000-000000000000", "", 200);
  EXPECT_TRUE(unknown["imports"].empty());
}

TEST_F(DramaCloud, VideoModelsNameTheirRatiosAndDurations) {
  Json caps = call("GET", "/v1/drama/cloud/video-capabilities", "", 200);
  EXPECT_EQ(caps["schemaVersion"], 1);
  // Stops the test on an empty list, over which the loop below would pass without checking
  // anything.
  ASSERT_FALSE(caps["models"].empty());
  for (const Json& model : caps["models"]) {
    EXPECT_FALSE(model["ratios"].empty());
    EXPECT_FALSE(model["durations"].empty());
  }
  EXPECT_EQ(call("GET", "/v1/drama/status", "", 200)["cloud"], true);
}

TEST_F(DramaCloud, ReadsOfUnfinishedOrUnknownWorkAreNotFound) {
  const std::string none = "00000000-0000-4000-8000-000000000001";
  // The first pair spells out its type so that the braced pairs after it can be converted to the
  // same one.
  for (const auto& [method, path] : {std::pair<std::string, std::string>{"POST", "/v1/drama/cloud/assets/" + none + "/image-reference"},
                                     {"GET", "/v1/drama/cloud/jobs/" + none + "/preview"},
                                     {"GET", "/v1/drama/productions/" + none + "/manifest"}}) {
    EXPECT_EQ(call(method, path, "{}", 404)["code"], "drama_not_found") << path;
  }
}

}  // namespace
}  // namespace standin_test
