// The short drama's subject endpoints of the service: the audio type rule, assets a subject uses,
// registrations that move on by themselves and carry over to later versions, and the bounds.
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

class DramaSubjects : public SharedService {
 protected:
  // Hands back the raw response without checking its status, because several tests expect a
  // refusal and look at the code themselves.
  static Response call(const std::string& method, const std::string& path, const std::string& body = "{}",
                       const std::string& type = "application/json") {
    return http(Request{.port = port(), .path = path, .method = method,
                        .headers = {"Content-Type: " + type, std::string("X-Kelvanto-Token: ") + kToken}, .body = body});
  }
  static Json answer(const Response& r) { return Json::parse(r.body, nullptr, false); }

  // The query carries the name, type and purpose, percent-encoded by the caller, and the body is
  // the file's bytes.
  static std::string upload(const std::string& query, const std::string& data) {
    Json a = answer(call("POST", "/v1/drama/assets?" + query, data, "application/octet-stream"));
    // A refused upload has no id, so get throws and the test fails here rather than later with an
    // empty id.
    return a["asset"]["id"].get<std::string>();
  }

  // A subject made from a freshly uploaded and prepared image.
  static Json make_subject(const std::string& id, const Json& previous = nullptr) {
    // Each call uploads its own image, so no two subjects share an asset. With previous left null
    // the subject is a first version; an id there makes it the replacement of that subject.
    std::string image = upload("name=face.png&type=image%2Fpng&purpose=subject-image", "png bytes");
    EXPECT_EQ(call("POST", "/v1/drama/assets/" + image + "/prepare-subject").status, 200);
    Json body{{"id", id}, {"name", "Keeper Lin"}, {"role", "character"}, {"description", ""}, {"imageAssetId", image},
              {"voiceAssetId", nullptr}, {"previousId", previous}};
    // The whole answer is returned, whether subject or error, so callers can read either "value"
    // or "code" from it.
    return answer(call("POST", "/v1/drama/subjects", body.dump()));
  }
};

// In the registration test kSecond is made as the later version of kFirst, while kOther is
// unrelated to both.
constexpr const char* kFirst = "0b6b8c1e-1111-4222-8333-444455556601";
constexpr const char* kSecond = "0b6b8c1e-1111-4222-8333-444455556602";
constexpr const char* kOther = "0b6b8c1e-1111-4222-8333-444455556603";
constexpr const char* kRegistration = "7d1f2a3b-5555-4666-8777-888899990001";

TEST_F(DramaSubjects, AudioIsStoredUnderOneTypeAndAnAssetInUseStays) {
  struct Case {
    const char* query;
    const char* stored;
  };
  // Different spellings of a WAV or MP3 type are stored as one. When the type is empty or
  // application/octet-stream the file name decides, in either case of letters: TAKE.MP3 gives
  // audio/mpeg. The bytes are the same for all of them, so the content plays no part.
  for (const Case& c : {Case{"name=take.wav&type=audio%2Fx-wav", "audio/wav"}, Case{"name=take.wav&type=audio%2Fvnd.wave", "audio/wav"},
                        Case{"name=take.mp3&type=audio%2Fmp3", "audio/mpeg"}, Case{"name=TAKE.MP3&type=application%2Foctet-stream", "audio/mpeg"},
                        Case{"name=take.wav&type=", "audio/wav"}}) {
    Json a = answer(call("POST", std::string("/v1/drama/assets?") + c.query, "RIFF", "application/octet-stream"));
    EXPECT_EQ(a["asset"]["mimeType"], c.stored) << c.query;
  }

  Json subject = make_subject("0b6b8c1e-1111-4222-8333-444455556610");
  std::string image = subject["value"]["image"]["assetId"];
  Response stored = get(port(), "/v1/drama/assets/" + image);
  EXPECT_EQ(stored.body, "png bytes");
  // The subject made above still uses this image, so deleting it is a conflict.
  Response refused = call("DELETE", "/v1/drama/assets/" + image);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(answer(refused)["code"], "drama_conflict");
}

TEST_F(DramaSubjects, ARegistrationBecomesReadyAndCarriesOverToALaterVersionOnly) {
  make_subject(kFirst);
  make_subject(kOther);
  Json created = answer(call("POST", "/v1/drama/registrations", Json{{"id", kRegistration}, {"subjectId", kFirst}}.dump()));
  EXPECT_EQ(created["registration"]["state"], "queued");
  // Asked straight after creation, before the registration has become ready, so this must stay
  // ahead of the polling.
  EXPECT_EQ(call("POST", std::string("/v1/drama/cloud/registrations/") + kRegistration + "/adopt", Json{{"subjectId", kFirst}}.dump()).status, 409);

  // It moves on by the clock; the query reads where it stands.
  Json now;
  // A hundred queries 100 ms apart allow about ten seconds, and the assertion after the loop
  // reports a registration that never got there.
  for (int tries = 0; tries < 100; ++tries) {
    now = answer(call("POST", std::string("/v1/drama/registrations/") + kRegistration + "/query"));
    if (now["registration"]["state"] == "ready") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(now["registration"]["state"], "ready");
  // The sequence grows as the registration moves on, so a reader can tell a newer state from an
  // older one.
  EXPECT_GT(now["registration"]["sequence"].get<int>(), created["registration"]["sequence"].get<int>());

  const std::string adopt = std::string("/v1/drama/cloud/registrations/") + kRegistration + "/adopt";
  // The registration is ready by now, so what stands in the way is the subject: kOther does not
  // descend from kFirst.
  EXPECT_EQ(call("POST", adopt, Json{{"subjectId", kOther}}.dump()).status, 409);
  // The later version has to exist before it can adopt the registration, which then names kSecond
  // as its subject.
  make_subject(kSecond, kFirst);
  Json adopted = answer(call("POST", adopt, Json{{"subjectId", kSecond}}.dump()));
  EXPECT_EQ(adopted["registration"]["subjectId"], kSecond);
  // The replaced version cannot be replaced a second time.
  EXPECT_EQ(make_subject("0b6b8c1e-1111-4222-8333-444455556604", kFirst)["code"], "drama_conflict");
}

TEST_F(DramaSubjects, StorySubjectsDraftSettingsAndTheWrongEchoFault) {
  const std::string project = "0b6b8c1e-1111-4222-8333-444455556620";
  Json doc = answer(call("POST", "/v1/drama/projects?response=project", Json{{"id", project}, {"title", "Keeper"}, {"aspectRatio", "16:9"}}.dump()))["project"];
  doc["storySubjects"] = Json::array();
  // 101 entries are refused, and after one is erased the remaining 100 are accepted, which fixes
  // the limit from both sides. The same id is repeated, so duplicates are allowed.
  for (int i = 0; i < 101; ++i) doc["storySubjects"].push_back(kFirst);
  Response tooMany = call("PUT", "/v1/drama/projects/" + project, doc.dump());
  EXPECT_EQ(tooMany.status, 400);
  EXPECT_EQ(answer(tooMany)["error"], "Invalid or oversized short-drama collection.");
  doc["storySubjects"].erase(doc["storySubjects"].begin());
  // The refused save changed nothing, so doc still holds a valid revision and can be sent again.
  EXPECT_EQ(call("PUT", "/v1/drama/projects/" + project, doc.dump()).status, 200);

  // The service's own options are sent back unchanged first, so the later refusal can only come
  // from the altered quality.
  Json options = answer(get(port(), "/v1/drama/draft-views/options"))["options"];
  Json draft{{"id", kOther}, {"prompt", "A keeper"}, {"options", options}};
  EXPECT_EQ(call("POST", "/v1/drama/draft-views", draft.dump()).status, 200);
  draft["options"]["quality"] = "ultra";
  EXPECT_EQ(answer(call("POST", "/v1/drama/draft-views", draft.dump()))["error"], "Subject image settings are unavailable.");

  // The fault is a switch inside the running service and affects subjects made while it is on.
  ASSERT_EQ(call("POST", "/v1/standin/drama-subject-faults", R"({"wrongEcho": true})").status, 200);
  Json echoed = make_subject("0b6b8c1e-1111-4222-8333-444455556630");
  // Switched off before the result is checked, so a failed check cannot leave the fault on for
  // later requests.
  ASSERT_EQ(call("POST", "/v1/standin/drama-subject-faults", R"({"wrongEcho": false})").status, 200);
  EXPECT_NE(echoed["id"], "0b6b8c1e-1111-4222-8333-444455556630");
}

}  // namespace
}  // namespace standin_test
