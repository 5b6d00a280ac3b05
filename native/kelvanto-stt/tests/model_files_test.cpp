/*
 * Checks how the voice model's state on disk is read, recorded and deleted. Each fixture test gets
 * a temporary folder, a fake audio host and a dictation state whose paths lie in that folder; it
 * arranges files there and then asks for a fresh status, which has to follow the disk at that
 * moment. Two small marker files carry the results: one ties a verification to the model's digest
 * and modification time, the other notes a passed voice test. Most models here are sparse files of
 * a chosen length, which works because recording a verification does not compare the content with
 * the digest.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/stt/dictation_state.hpp"
#include "kelvanto/stt/model_files.hpp"
#include "kelvanto/stt/testing/fake_audio_host.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "support.hpp"

namespace {

using kel::stt::kModelDigest;

// A marker matches when its first line equals the digest and its second is a decimal number equal
// to the given time. One CR before the LF is dropped, two are not. The 2^128 row makes sure that a
// number too large for the integer type is a mismatch and not a wrapped value.
TEST(VerificationMarker, LinesMustRecordTheDigestAndTheExactTime) {
  const std::string d = kModelDigest;
  std::string upper = d;
  // The cast matters because std::toupper is undefined for negative values, which a signed char
  // can hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string marker;
    bool matches;
  };
  const Case cases[] = {
      {d + "\n1700000000123\n", true},
      {d + "\r\n1700000000123\r\n", true},
      {d + "\n1700000000123", true},            // the last line needs no LF
      {d + "\n+1700000000123\n", true},         // one leading plus
      {d + "\n1700000000123\nanything\n", true},  // later lines are ignored
      {d + "\n0001700000000123\n", true},
      {d + "\n", false},
      {d, false},
      {"", false},
      {d + "\n\n", false},
      {d + "\n-1700000000123\n", false},
      {d + "\n++1700000000123\n", false},
      {d + "\n1700000000123 \n", false},
      {d + "\n 1700000000123\n", false},
      {d + "\n17000000001x3\n", false},
      {d + "\n1700000000124\n", false},
      {d + "\n340282366920938463463374607431768211456\n", false},  // 2^128
      {upper + "\n1700000000123\n", false},
      {d + " \n1700000000123\n", false},
      {d + "\r\r\n1700000000123\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kel::stt::marker_matches(c.marker, d, 1700000000123ull), c.matches) << c.marker;
}

// Members are built in the order declared and destroyed in reverse, so `dir` exists before the
// constructor body uses its path and outlives the state that points into it.
class ModelFiles : public ::testing::Test {
 protected:
  ModelFiles() : host(std::make_shared<kel::stt::testing::FakeAudioHost>()) {
    state = *kel::stt::new_dictation_state(dir.path() / "models", host, [] { return kel::stt::VoiceSupport{}; });
    // Tests write straight to the model and marker paths, and opening a file for writing does not
    // create its parent folder.
    std::filesystem::create_directories(dir.path() / "models");
  }
  kel::stt::VoiceModelStatus status() { return kel::stt::voice_model_status(*state); }

  kel::testing::TempDir dir;
  std::shared_ptr<kel::stt::testing::FakeAudioHost> host;
  std::shared_ptr<kel::stt::DictationState> state;
};

TEST_F(ModelFiles, NoModelFileReadsAbsent) {
  auto s = status();
  EXPECT_FALSE(s.model_installed);
  EXPECT_FALSE(s.model_verified);
  EXPECT_FALSE(s.test_passed);
  EXPECT_STREQ(s.model_name, "Whisper Base English (local)");
  EXPECT_EQ(s.model_bytes, 147964211u);
}

// Walks one model through its states: unrecorded, recorded, touched, recorded again, and finally
// one byte short.
TEST_F(ModelFiles, RecordedModelIsVerifiedUntilItsTimeOrSizeChanges) {
  stt_test::make_sized_file(state->model_path, kel::stt::kModelBytes);
  EXPECT_TRUE(status().model_installed);
  EXPECT_FALSE(status().model_verified);
  ASSERT_TRUE(kel::stt::record_voice_model_verification(state->model_path, state->verified_marker_path));
  EXPECT_TRUE(status().model_verified);
  auto marker = *kel::read_file(state->verified_marker_path);
  // 64 hexadecimal digits and the line feed make 65 characters.
  EXPECT_EQ(marker.substr(0, 65), std::string(kModelDigest) + "\n");
  EXPECT_EQ(marker.back(), '\n');

  // The ready marker counts only while the model is verified.
  ASSERT_TRUE(kel::stt::mark_voice_input_test_passed(*state));
  EXPECT_EQ(*kel::read_file(state->ready_marker_path), "ready");
  EXPECT_TRUE(status().test_passed);

  // Only the time moves, by five seconds. The size still fits, so the model stays installed, but
  // the time in the marker no longer matches and the test result stops counting with it.
  stt_test::shift_mtime(state->model_path, 5);
  EXPECT_TRUE(status().model_installed);
  EXPECT_FALSE(status().model_verified);
  EXPECT_FALSE(status().test_passed);
  ASSERT_TRUE(kel::stt::record_voice_model_verification(state->model_path, state->verified_marker_path));
  EXPECT_TRUE(status().test_passed);  // the surviving ready marker counts again

  stt_test::make_sized_file(state->model_path, kel::stt::kModelBytes - 1);
  // Resizing also changes the modification time, so the marker is written afresh; that leaves the
  // missing byte as the only reason for the model to be unverified.
  ASSERT_TRUE(kel::stt::record_voice_model_verification(state->model_path, state->verified_marker_path));
  EXPECT_FALSE(status().model_verified);
}

TEST_F(ModelFiles, FolderAtTheModelPathIsNotAModel) {
  std::filesystem::create_directories(state->model_path);
  EXPECT_FALSE(status().model_installed);
}

TEST_F(ModelFiles, VerificationChecksSizeThenDigest) {
  const auto file = dir.path() / "f.bin";
  // The temporary stream closes at the end of this statement, so the five bytes are in the file
  // before it is read.
  std::ofstream(file) << "hello";
  const std::string hello_digest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  EXPECT_TRUE(kel::stt::verify_voice_model_file(file, {hello_digest, 5}));
  // The digest is right and only the length is wrong, so the error must come from the size check.
  auto wrong_size = kel::stt::verify_voice_model_file(file, {hello_digest, 6});
  EXPECT_EQ(wrong_size.error().kind, kel::stt::VoiceModelErrorKind::SourceFailed);
  EXPECT_EQ(wrong_size.error().text, "The local voice model is incomplete (5 of 6 bytes).");
  // Now the length fits, which lets the check reach the digest.
  auto wrong_digest = kel::stt::verify_voice_model_file(file, {std::string(64, '0'), 5});
  EXPECT_EQ(wrong_digest.error().kind, kel::stt::VoiceModelErrorKind::SourceFailed);
  EXPECT_EQ(wrong_digest.error().text, "The local voice model failed its checksum. Repair the download in Settings.");
  auto missing = kel::stt::verify_voice_model_file(dir.path() / "none.bin", {hello_digest, 5});
  EXPECT_EQ(missing.error().kind, kel::stt::VoiceModelErrorKind::StorageFailed);
  EXPECT_EQ(missing.error().text, "Could not read the local voice model: No such file or directory (os error 2)");
}

TEST_F(ModelFiles, VerifyAndRecordLeavesTheMarkerOnFailure) {
  EXPECT_EQ(kel::stt::verify_and_record_voice_model(*state).error(),
            "Could not read the local voice model: No such file or directory (os error 2)");
  stt_test::make_sized_file(state->model_path, kel::stt::kModelBytes - 1);
  EXPECT_EQ(kel::stt::verify_and_record_voice_model(*state).error(),
            "The local voice model is incomplete (147964210 of 147964211 bytes).");
  EXPECT_FALSE(std::filesystem::exists(state->verified_marker_path));
}

TEST_F(ModelFiles, TestResultNeedsAVerifiedModel) {
  stt_test::make_sized_file(state->model_path, 10);
  EXPECT_EQ(kel::stt::mark_voice_input_test_passed(*state).error(), "Verify the local voice model before testing it.");
  EXPECT_FALSE(std::filesystem::exists(state->ready_marker_path));
  // A ready marker put there by hand is not enough: the ten-byte model is unverified, so the
  // result must stay false.
  std::ofstream(state->ready_marker_path) << "ready";
  EXPECT_FALSE(status().test_passed);
}

TEST_F(ModelFiles, DeletionRemovesAllFourStopsAtAFolderAndCancelsTheDownload) {
  // Deleting is also the way to cancel a download, so it succeeds and raises the flag even when no
  // file exists.
  EXPECT_TRUE(kel::stt::delete_voice_model_files(*state));  // nothing there
  EXPECT_TRUE(state->cancel_requested);
  for (const auto& p : {state->model_path, kel::stt::partial_model_path(state->model_path), state->verified_marker_path,
                        state->ready_marker_path})
    std::ofstream(p) << "x";
  EXPECT_TRUE(kel::stt::delete_voice_model_files(*state));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "models"));

  // A folder in place of the partial file makes the second removal fail. The model goes first and
  // is already gone by then, while the ready marker comes after the failure and stays.
  std::filesystem::create_directories(kel::stt::partial_model_path(state->model_path));
  std::ofstream(state->model_path) << "x";
  std::ofstream(state->ready_marker_path) << "x";
  auto failed = kel::stt::delete_voice_model_files(*state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not remove " + kel::stt::partial_model_path(state->model_path).string() +
                                ": Is a directory (os error 21)");
  EXPECT_FALSE(std::filesystem::exists(state->model_path));
  EXPECT_TRUE(std::filesystem::exists(state->ready_marker_path));  // later ones stay
}

// Deletion during a recording has to close the audio stream too, leaving no stream alive on the
// host.
TEST_F(ModelFiles, DeletionEndsARecordingWithoutTranscript) {
  ASSERT_TRUE(kel::stt::request_start(state->audio_commands));
  ASSERT_TRUE(kel::stt::delete_voice_model_files(*state));
  EXPECT_FALSE(status().recording);
  EXPECT_EQ(host->streams_alive(), 0);
}

}  // namespace
