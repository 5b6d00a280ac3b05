// Recording messages from creation to delivery, the one-pending rule, the retry of a damaged
// recording, a recording held while its conversation runs a round, and the preview of a video a
// conversation produced.
#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

#include "kelvanto/core/json.hpp"
#include "standin_process.hpp"

namespace standin_test {
namespace {

using kel::json::Json;

class RecordingMessages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.start_ready()) << service_.process->err(); }

  Response post(const std::string& path, const std::string& body, const char* type = "application/json") {
    return http(Request{.port = service_.port,
                        .path = path,
                        .method = "POST",
                        .headers = {std::string("Content-Type: ") + type, std::string("X-Kelvanto-Token: ") + kToken},
                        .body = body});
  }
  Json post_json(const std::string& path, const Json& body) { return Json::parse(post(path, body.dump()).body, nullptr, false); }

  std::string upload(const std::string& name) {
    Json answer = Json::parse(post("/v1/media/sources?name=" + name + "&type=audio%2Fmp4&purpose=recording", std::string(2048, 'a'),
                                   "application/octet-stream").body, nullptr, false);
    return answer["source"]["id"].get<std::string>();
  }

  Json create(const std::string& session, const std::string& name, const std::string& request_id,
              const std::string& text = "Summarise the interview") {
    return post_json("/v1/recording-messages", Json{{"requestId", request_id}, {"sessionId", session}, {"workspace", ""}, {"agent", "cowork"},
                                                    {"conversationMode", "task"}, {"text", text},
                                                    {"entries", Json::array({Json{{"name", name}}})}});
  }

  Json tasks() { return Json::parse(get(service_.port, "/v1/recording-messages").body, nullptr, false)["tasks"]; }
  Json messages(const std::string& session) {
    return Json::parse(get(service_.port, "/v1/sessions/" + session + "/messages").body, nullptr, false)["messages"];
  }
  void attach(const std::string& id, const std::string& name) {
    post_json("/v1/recording-messages/" + id + "/source", Json{{"index", 0}, {"sourceId", upload(name)}});
  }

  // The task's status once it is no longer "processing" (the analysis runs on the clock).
  std::string settled(const std::string& id) {
    for (int i = 0; i < 100; ++i) {
      Json list = Json::parse(get(service_.port, "/v1/recording-messages").body, nullptr, false);
      for (const Json& t : list["tasks"]) {
        if (t["id"] == id && t["status"] != "processing") return t["status"];
      }
      g_usleep(100'000);
    }
    return "processing";
  }

  Service service_;
};

TEST_F(RecordingMessages, ARecordingIsUploadedAttachedAnalysedAndDelivered) {
  Json task = create("rec-session-1", "interview.m4a", "req-1")["task"];
  ASSERT_EQ(task["status"], "uploading");
  EXPECT_EQ(task["entries"][0]["name"], "interview.m4a");
  // The same request again is the same message; another one waits for the first.
  EXPECT_EQ(create("rec-session-1", "interview.m4a", "req-1")["task"]["id"], task["id"]);
  EXPECT_EQ(post("/v1/recording-messages", Json{{"requestId", "req-2"}, {"sessionId", "rec-session-1"}, {"conversationMode", "task"},
                                               {"entries", Json::array({Json{{"name", "second.mp3"}}})}}.dump()).status, 409);

  const std::string id = task["id"];
  EXPECT_EQ(post("/v1/recording-messages/" + id + "/source", Json{{"index", 0}, {"sourceId", "never-uploaded"}}.dump()).status, 400);
  EXPECT_EQ(post("/v1/recording-messages/" + id + "/source", Json{{"index", 1}, {"sourceId", upload("interview.m4a")}}.dump()).status, 400);
  Json attached = post_json("/v1/recording-messages/" + id + "/source", Json{{"index", 0}, {"sourceId", upload("interview.m4a")}});
  EXPECT_EQ(attached["task"]["status"], "processing");
  EXPECT_EQ(settled(id), "delivered");

  Json messages = Json::parse(get(service_.port, "/v1/sessions/rec-session-1/messages").body, nullptr, false);
  ASSERT_FALSE(messages["messages"].empty());
  EXPECT_EQ(messages["messages"][0]["text"], "Summarise the interview");
}

TEST_F(RecordingMessages, ADamagedRecordingFailsUntilRetriedAndCanBeRemoved) {
  const std::string id = create("rec-session-2", "corrupt take.wav", "req-3")["task"]["id"];
  post_json("/v1/recording-messages/" + id + "/source", Json{{"index", 0}, {"sourceId", upload("corrupt%20take.wav")}});
  EXPECT_EQ(settled(id), "failed");
  EXPECT_EQ(post_json("/v1/recording-messages/" + id + "/retry", Json::object())["task"]["status"], "processing");
  EXPECT_EQ(settled(id), "delivered");

  const std::string other = create("rec-session-3", "memo.ogg", "req-4")["task"]["id"];
  EXPECT_EQ(post_json("/v1/recording-messages/" + other + "/remove", Json::object())["task"]["status"], "stopped");
  Json list = Json::parse(get(service_.port, "/v1/recording-messages").body, nullptr, false);
  for (const Json& t : list["tasks"]) EXPECT_NE(t["id"], other);
  EXPECT_EQ(post("/v1/recording-messages/" + other + "/retry", "{}").status, 404);
}

TEST_F(RecordingMessages, ARecordingAnalysedWhileARoundRunsWaitsForItsEndInsteadOfBeingRefused) {
  const std::string session = "rec-session-4";
  // The first recording starts a round that waits for an approval: it runs until answered.
  const std::string first = create(session, "brief.m4a", "req-5", "Save the interview notes to a file")["task"]["id"];
  attach(first, "brief.m4a");
  ASSERT_EQ(settled(first), "delivered");
  const std::string second = create(session, "followup.m4a", "req-6", "Now list the open questions")["task"]["id"];
  attach(second, "followup.m4a");
  g_usleep(2'500'000);  // past its analysis
  Json held;
  for (const Json& t : tasks()) {
    if (t["id"] == second) held = t;
  }
  EXPECT_EQ(held["status"], "processing");
  EXPECT_TRUE(held["error"].is_null());

  // The round ends (its approval answered in the Inbox); the held message then runs as a round of its own.
  Json inbox = Json::parse(get(service_.port, "/v1/inbox?state=pending").body, nullptr, false)["items"];
  std::string approval;
  for (const Json& i : inbox) {
    if (i.value("session_id", "") == session) approval = i["id"];
  }
  ASSERT_FALSE(approval.empty());
  EXPECT_EQ(post("/v1/inbox/" + approval + "/resolve", R"({"resolution":"approve"})").status, 200);
  EXPECT_EQ(settled(second), "delivered");
  std::vector<std::string> users;
  bool answered_before = false;
  for (const Json& m : messages(session)) {
    if (m.value("role", "") == "assistant" && users.size() == 1) answered_before = true;
    if (m.value("role", "") == "user") users.push_back(m.value("text", ""));
  }
  EXPECT_EQ(users, (std::vector<std::string>{"Save the interview notes to a file", "Now list the open questions"}));
  EXPECT_TRUE(answered_before) << "the held message ran only after the first round's answer";
}

TEST_F(RecordingMessages, ARecordingOfADeletedConversationIsNeverDeliveredIntoIt) {
  const std::string session = "rec-session-5";
  const std::string first = create(session, "intro.m4a", "req-7", "Greet the newsroom")["task"]["id"];
  attach(first, "intro.m4a");
  ASSERT_EQ(settled(first), "delivered");
  auto idle = [&] {
    const Json list = Json::parse(get(service_.port, "/v1/sessions").body, nullptr, false);
    for (const Json& s : list["sessions"]) {
      if (s["session_id"] == session) return s["liveness"] == "idle";
    }
    return false;
  };
  for (int i = 0; i < 300 && !idle(); ++i) g_usleep(100'000);
  ASSERT_TRUE(idle());

  // The conversation is deleted while its next recording is still analysed.
  const std::string second = create(session, "outro.m4a", "req-8", "Now list the open questions")["task"]["id"];
  attach(second, "outro.m4a");
  ASSERT_EQ(send(service_.port, "DELETE", "/v1/sessions/" + session, "").status, 200);
  g_usleep(2'500'000);  // past its analysis
  EXPECT_EQ(get(service_.port, "/v1/sessions/" + session + "/messages").status, 404) << "the deleted conversation came back";
  for (const Json& t : tasks()) EXPECT_NE(t["sessionId"], session) << "a recording of a deleted conversation is still listed";
}

}  // namespace
}  // namespace standin_test
