/*
 * Runs the voice commands through the headless app with a fake audio host, so no microphone or
 * real model is needed. The fixture builds a DictationState in a temporary directory, hands it to
 * the app and keeps its own reference, which lets tests prepare files or stop the worker behind
 * the commands' back. Answers are compared as the window would receive them, and the host's stream
 * counters show whether audio was touched.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "bridge/group_only.hpp"
#include "kelvanto/framework/headless.hpp"
#include "kelvanto/stt/model_files.hpp"
#include "kelvanto/stt/testing/fake_audio_host.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "voice/voice.hpp"

namespace kel::voice {
namespace {

using fw::Answer;
using kel::json::Json;
using stt::testing::FakeAudioHost;

constexpr const char* kUnsupported = "No microphone is available. Connect a microphone or choose an input device in the system's sound settings.";

fw::Builder voice_only() { return kel::bridge::group_only<voice_commands>(); }

class VoiceCommands : public ::testing::Test {
 protected:
  // Fixes the support answer for the whole test. The lambda copies supported because the state
  // keeps calling it after the constructor has returned.
  explicit VoiceCommands(bool supported = true) : host(std::make_shared<FakeAudioHost>()) {
    state = *stt::new_dictation_state(dir.path() / "models", host, [supported] {
      return stt::linux_voice_support("PRETTY_NAME=\"Test OS 1\"\n", supported);
    });
    app.manage(state);
  }
  Answer call(const std::string& name) { return app.simulate_invoke("main", std::string(fw::kAppOrigin), name, "{}"); }
  // Parses any JSON answer, so it also serves stop_dictation, whose answer is a string. The kind
  // check does not stop the test; a rejection yields an empty Json and the caller's comparison
  // then fails too.
  Json status_of(const std::string& name) {
    Answer a = call(name);
    EXPECT_EQ(a.kind, Answer::Kind::Json) << name << ": " << a.json;
    return a.kind == Answer::Kind::Json ? Json::parse(a.json) : Json();
  }
  std::string rejection_of(const std::string& name) {
    Answer a = call(name);
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << name << ": " << a.json;
    return a.kind == Answer::Kind::Reject ? Json::parse(a.json).get<std::string>() : "";
  }
  // A model file of the full size whose verification is recorded (nothing hashes it here).
  void verified_model() {
    std::filesystem::create_directories(state->model_path.parent_path());
    const int fd = ::open(state->model_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Extends the empty file to the full size without writing any data, which keeps this quick for
    // a model of well over 100 MB.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(stt::kModelBytes)), 0);
    ::close(fd);
    ASSERT_TRUE(stt::record_voice_model_verification(state->model_path, state->verified_marker_path));
  }

  // Declared first and so destroyed last: the directory outlives the state and the app that use
  // files in it.
  kel::testing::TempDir dir;
  std::shared_ptr<FakeAudioHost> host;
  std::shared_ptr<stt::DictationState> state;
  fw::headless::HeadlessApp app{voice_only()};
};

class UnsupportedVoiceCommands : public VoiceCommands {
 protected:
  UnsupportedVoiceCommands() : VoiceCommands(false) {}
};

TEST_F(VoiceCommands, StatusWithoutModelHasItsKeysInOrder) {
  Json s = status_of("get_dictation_status");
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  // Compares lists, so a changed key order fails just like a missing key.
  EXPECT_EQ(keys, (std::vector<std::string>{"recording", "model_installed", "model_verified", "test_passed",
                                            "download_in_progress", "model_name", "model_bytes", "supported",
                                            "device_summary", "compatibility_reason"}));
  EXPECT_EQ(s["model_installed"], false);
  EXPECT_EQ(s["model_verified"], false);
  EXPECT_EQ(s["test_passed"], false);
  EXPECT_EQ(s["model_name"], "Whisper Base English (local)");
  EXPECT_EQ(s["model_bytes"], 147964211);
  EXPECT_EQ(s["supported"], true);
  // The two escapes are the UTF-8 bytes of a middle dot. The space after them ends the second
  // escape.
  EXPECT_EQ(s["device_summary"], "Test OS 1 \xC2\xB7 x64");
  EXPECT_TRUE(s["compatibility_reason"].is_null());
}

// Asks once without a model and once with a verified one. The same reason both times shows that
// support is checked before the model.
TEST_F(UnsupportedVoiceCommands, StartRefusesWithTheReasonWhateverTheModel) {
  EXPECT_EQ(rejection_of("start_dictation"), kUnsupported);
  verified_model();
  EXPECT_EQ(rejection_of("start_dictation"), kUnsupported);
  EXPECT_EQ(host->streams_built(), 0);
  Json s = status_of("get_dictation_status");
  EXPECT_EQ(s["supported"], false);
  EXPECT_EQ(s["compatibility_reason"], kUnsupported);
}

TEST(VoiceInputDevice, AMicrophonePluggedInAfterTheFirstStatusReadIsFound) {
  // Does not use the fixture, whose support answer is fixed; here the answer has to follow the
  // host.
  kel::testing::TempDir dir;
  FakeAudioHost::Script none;
  none.has_device = false;
  auto host = std::make_shared<FakeAudioHost>(none);
  // The system's own gate over the host, as the program builds it.
  auto state = *stt::new_dictation_state(dir.path() / "models", host);
  fw::headless::HeadlessApp app{voice_only()};
  app.manage(state);
  auto supported = [&] {
    Answer a = app.simulate_invoke("main", std::string(fw::kAppOrigin), "get_dictation_status", "{}");
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a.json;
    return Json::parse(a.json)["supported"];
  };
  EXPECT_EQ(supported(), false);
  // The default script has a device. The next status must ask the host again, so an answer
  // remembered from the first reading would fail here.
  host->set_script({});
  EXPECT_EQ(supported(), true);
}

TEST_F(VoiceCommands, StartNeedsAVerifiedModelAndTellsTheWorkerNothingOtherwise) {
  EXPECT_EQ(rejection_of("start_dictation"), "Set up and verify Voice Input in Settings first.");
  EXPECT_EQ(host->streams_built(), 0);
}

// Follows one recording from start to stop, with a second start refused in between and a second
// stop refused afterwards.
TEST_F(VoiceCommands, DictationRoundTrip) {
  verified_model();
  Json started = status_of("start_dictation");
  EXPECT_EQ(started["recording"], true);
  EXPECT_EQ(rejection_of("start_dictation"), "Dictation is already recording.");
  EXPECT_EQ(call("dictation_level").json, "0");
  const std::array<float, 4> loud{0.5f, 0.5f, 0.5f, 0.5f};
  host->feed<float>(loud);
  // The level is not the raw sample value: samples of 0.5 already read as 1, and the answer is
  // written without a decimal point.
  EXPECT_EQ(call("dictation_level").json, "1");
  // Under a quarter of a second: the empty transcript, without loading the model.
  EXPECT_EQ(status_of("stop_dictation"), "");
  EXPECT_EQ(status_of("get_dictation_status")["recording"], false);
  EXPECT_EQ(rejection_of("stop_dictation"), "Dictation is not recording.");
  // Cancelling with no recording is not an error, unlike stopping.
  EXPECT_EQ(call("cancel_dictation").json, "null");
}

TEST_F(VoiceCommands, ModelCommands) {
  EXPECT_EQ(rejection_of("verify_dictation_model"),
            "Could not read the local voice model: No such file or directory (os error 2)");
  // A passed test can only be recorded for a verified model, hence the refusal before
  // verified_model and the success after it.
  EXPECT_EQ(rejection_of("mark_dictation_test_passed"), "Verify the local voice model before testing it.");
  verified_model();
  EXPECT_EQ(status_of("mark_dictation_test_passed")["test_passed"], true);
  // Already verified: answered at once, nothing fetched, no event.
  EXPECT_EQ(status_of("download_dictation_model")["model_verified"], true);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(call("cancel_dictation_model_download").json, "null");
  // The request is noted even though no download is running.
  EXPECT_TRUE(state->cancel_requested);

  ASSERT_EQ(status_of("start_dictation")["recording"], true);
  // Deleting during a recording also ends the recording; the stream count below shows that the
  // audio stream was really closed.
  Json deleted = status_of("delete_dictation_model");
  EXPECT_EQ(deleted["recording"], false);
  EXPECT_EQ(deleted["model_installed"], false);
  EXPECT_EQ(host->streams_alive(), 0);
}

TEST_F(VoiceCommands, WorkerGoneIsReported) {
  verified_model();
  // The model stays verified, so start_dictation passes its own checks and the message comes from
  // the stopped worker.
  state->shutdown();
  EXPECT_EQ(rejection_of("start_dictation"), "Dictation is unavailable because its audio worker stopped.");
  EXPECT_EQ(rejection_of("stop_dictation"), "Dictation is unavailable because its audio worker stopped.");
  EXPECT_EQ(call("cancel_dictation").json, "null");
}

TEST(VoiceCommandsWithoutState, RejectWithTheFrameworkText) {
  fw::headless::HeadlessApp app{voice_only()};
  // Covers both ways to the state: the first command looks it up in run_job, the second by itself.
  // Each text names the command that was called.
  for (const char* name : {"get_dictation_status", "dictation_level"}) {
    Answer a = app.simulate_invoke("main", std::string(fw::kAppOrigin), name, "{}");
    EXPECT_EQ(a.kind, Answer::Kind::Reject);
    EXPECT_EQ(Json::parse(a.json).get<std::string>(), fw::state_not_managed_text(name, "DictationState"));
  }
}

}  // namespace
}  // namespace kel::voice
