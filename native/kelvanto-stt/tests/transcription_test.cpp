/*
 * Follows recorded sound from the audio host to text: resampling to 16 kHz, the wording of engine
 * errors, whole recordings through the dictation state, and the loading of the speech library by a
 * separate probe program. A recording test scripts the fake host, starts, feeds samples and then
 * calls transcribe_recording, which both ends the recording and produces the text. The models that
 * do load are generated for the tests, so assertions cover the form of an answer and not its
 * words. Some tests run espeak-ng, sox or qemu-x86_64 through the shell and fail when these are
 * not installed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kelvanto/stt/dictation_state.hpp"
#include "kelvanto/stt/testing/fake_audio_host.hpp"
#include "kelvanto/stt/testing/test_model.hpp"
#include "kelvanto/stt/transcription.hpp"
#include "kelvanto/core/utf8.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace {

using kel::stt::resample_linear;
using kel::stt::to_whisper_rate;

// Values climb evenly from 0 to just under 1, so no two samples are equal and reading the wrong
// index shows up as a wrong value.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(i) / static_cast<float>(n);
  return out;
}

TEST(Resampling, FollowsTheLinearRuleExactly) {
  // 48 kHz: every third sample.
  const auto s48 = ramp(48000);
  const auto out48 = to_whisper_rate(s48, 48000);
  ASSERT_EQ(out48.size(), 16000u);
  // 48000 / 16000 is exactly 3, so each output falls on an input sample and needs no blending. The
  // stride of 997 checks a spread of positions without comparing all 16000.
  for (std::size_t i = 0; i < out48.size(); i += 997) EXPECT_EQ(out48[i], s48[3 * i]) << i;

  // 8 kHz: twice as many; odd outputs are the mean of neighbours, the last two the last sample.
  const std::vector<float> s8{0.0f, 1.0f, -1.0f, 0.5f};
  // The step is 0.5 input samples. Output 5 sits at 2.5, giving (-1 + 0.5) / 2 = -0.25; output 7
  // sits at 3.5, past the last sample, so 0.5 is used for both neighbours.
  EXPECT_EQ(to_whisper_rate(s8, 8000), (std::vector<float>{0.0f, 0.5f, 1.0f, 0.0f, -1.0f, -0.25f, 0.5f, 0.5f}));

  // 44.1 kHz: ratio 2.75625, weights computed in doubles, blended in floats.
  const auto s44 = ramp(44100);
  const auto out44 = to_whisper_rate(s44, 44100);
  ASSERT_EQ(out44.size(), 16000u);
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{15999}}) {
    // For i = 7 the position is 19.29375, so k is 19 and the weight of sample 20 is about 0.294.
    // The comparison below is exact, so the order of double and float steps has to match the
    // resampler's.
    const double pos = static_cast<double>(i) * (44100 / 16000.0);
    const auto k = static_cast<std::size_t>(std::floor(pos));
    const float f = static_cast<float>(pos - static_cast<double>(k));
    EXPECT_EQ(out44[i], f * s44[std::min(k + 1, s44.size() - 1)] + (1.0f - f) * s44[k]) << i;
  }

  // 16 kHz is copied unchanged; a single sample stretches.
  EXPECT_EQ(to_whisper_rate(s8, 16000), s8);
  EXPECT_EQ(resample_linear(std::vector<float>{0.25f}, 8000, 2), (std::vector<float>{0.25f, 0.25f}));
}

TEST(WhisperTexts, ResultCodesAndUtf8Faults) {
  EXPECT_EQ(kel::stt::whisper_full_error_text(-1), "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(kel::stt::whisper_full_error_text(7), "Failed to run the encoder.");
  EXPECT_EQ(kel::stt::whisper_full_error_text(8), "Failed to run the decoder.");
  // Codes without a text of their own get the generic sentence with the number appended.
  EXPECT_EQ(kel::stt::whisper_full_error_text(-6), "Generic whisper error. Varies depending on the function. Error code: -6");
  EXPECT_FALSE(kel::stt::whisper_utf8_error_text(" fine \xE5\xB2\x9A"));
  // The three-byte character starting at index 2 is cut off by the end of the text, so only an
  // index is reported. A byte that can never be valid, as in the next case, also gets a length.
  EXPECT_EQ(kel::stt::whisper_utf8_error_text("ab\xE5\xB2"), "Invalid UTF-8 detected in a string from Whisper. Index: 2.");
  EXPECT_EQ(kel::stt::whisper_utf8_error_text("a\xFFz"), "Invalid UTF-8 detected in a string from Whisper. Index: 1, Length: 1.");
}

class Transcription : public ::testing::Test {
 protected:
  Transcription() : host(std::make_shared<kel::stt::testing::FakeAudioHost>()) {}
  // Starts a mono recording at the given rate and feeds a quiet sine wave in one block. The
  // recording is left running for the caller to end. A failed ASSERT here returns from this helper
  // only, not from the calling test.
  void record(std::uint32_t rate, std::size_t samples) {
    host->set_script({.has_device = true, .config = {rate, 1, kel::stt::SampleFormat::F32}});
    ASSERT_TRUE(kel::stt::request_start(state->audio_commands));
    std::vector<float> block(samples);
    for (std::size_t i = 0; i < samples; ++i) block[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    host->feed<float>(std::span<const float>(block));
  }
  kel::testing::TempDir dir;
  std::shared_ptr<kel::stt::testing::FakeAudioHost> host;
  // This initializer reads `dir` and `host`, so both must stay declared above it.
  std::shared_ptr<kel::stt::DictationState> state =
      *kel::stt::new_dictation_state(dir.path(), host, [] { return kel::stt::VoiceSupport{}; });
};

// The limit is a quarter of a second: 11999 samples at 48 kHz fall just short and give an empty
// text although no model exists, while 12000 reach the model check. Each call ends its recording
// even when it returns an error, which lets the next record() start.
TEST_F(Transcription, ShortRecordingsAreEmptyBeforeAnyModelCheck) {
  record(48000, 11999);
  EXPECT_EQ(kel::stt::transcribe_recording(*state), "");
  record(48000, 12000);
  EXPECT_EQ(kel::stt::transcribe_recording(*state).error(), "The local voice model is not installed yet.");
  // A folder at the model path counts as no model.
  std::filesystem::create_directories(state->model_path);
  record(16000, 16000);
  EXPECT_EQ(kel::stt::transcribe_recording(*state).error(), "The local voice model is not installed yet.");
}

TEST_F(Transcription, StopWithoutRecordingLoadsNothing) {
  EXPECT_EQ(kel::stt::transcribe_recording(*state).error(), "Dictation is not recording.");
}

TEST_F(Transcription, UnreadableModelFailsToLoad) {
  std::ofstream(state->model_path) << "not a model";
  // Half a second of sound is long enough to get past the short-recording rule, so the load is
  // really tried.
  record(16000, 8000);
  EXPECT_EQ(kel::stt::transcribe_recording(*state).error(),
            "Could not load the local voice model: Failed to create a new whisper context.");
}

// The 16-bit samples of a PCM WAV file.
std::vector<std::int16_t> wav_samples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Chunks begin after the 12-byte RIFF header, each with a four-byte name and a four-byte
  // little-endian length. Walking them finds the samples even when other chunks come before
  // "data".
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // The stated length is capped at the bytes really present, so the copy below stays inside
      // the buffer; halving turns bytes into 16-bit samples and drops an odd last byte.
      std::vector<std::int16_t> out(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(out.data(), bytes.data() + at + 8, out.size() * 2);
      return out;
    }
    // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

TEST_F(Transcription, SpokenAudioTravelsTheWholeRoadToTheSpeechLibrary) {
  // Real speech, as a 44.1 kHz stereo microphone would deliver it.
  const auto spoken = dir.path() / "spoken.wav", captured = dir.path() / "captured.wav";
  const std::string speak = "espeak-ng -w '" + spoken.string() + "' 'Please add this sentence to my notes.'";
  const std::string convert = "sox '" + spoken.string() + "' -r 44100 -c 2 -b 16 '" + captured.string() + "'";
  ASSERT_EQ(std::system(speak.c_str()), 0) << "espeak-ng is missing: run scripts/setup";
  ASSERT_EQ(std::system(convert.c_str()), 0) << "sox is missing: run scripts/setup";
  const auto samples = wav_samples(captured);
  ASSERT_GT(samples.size(), 44100u);  // over half a second of stereo frames

  kel::stt::testing::write_test_model(state->model_path);
  host->set_script({.has_device = true, .config = {44100, 2, kel::stt::SampleFormat::I16}});
  ASSERT_TRUE(kel::stt::request_start(state->audio_commands));
  // Blocks of 2048 values hold 1024 stereo frames, about 23 ms, so left and right stay paired. The
  // last block may be shorter.
  for (std::size_t at = 0; at < samples.size(); at += 2048) {
    const std::size_t n = std::min<std::size_t>(2048, samples.size() - at);
    host->feed<std::int16_t>(std::span<const std::int16_t>(samples.data() + at, n));
  }
  // The level has to be read before transcribing, which ends the recording.
  EXPECT_GT(kel::stt::measure_input_level(*state), 0.0f);

  auto text = kel::stt::transcribe_recording(*state);
  ASSERT_TRUE(text) << text.error();
  // The weightless model hears nothing meaningful: only the form of the answer is known.
  EXPECT_TRUE(kel::is_valid_utf8(*text));
  EXPECT_EQ(kel::trim_unicode(*text), *text);
  EXPECT_FALSE(**state->recording->lock());
  EXPECT_EQ(host->streams_alive(), 0);
}

// The other tests run a one-layer model; this one keeps the tiny model's real shape, so the
// library's full network runs on whatever variant this processor loaded.
TEST(TranscriptionShapes, TheTinyModelShapeTranscribes) {
  kel::testing::TempDir dir;
  const auto model = dir.path() / "tiny.bin";
  kel::stt::testing::write_test_model(model, kel::stt::testing::TestModelShape::Tiny);
  std::vector<float> second(16000);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  // Passes one second of 16 kHz samples straight in, without a recorder or dictation state.
  auto text = kel::stt::transcribe_samples(model, second);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(kel::is_valid_utf8(*text));
}

}  // namespace

namespace {

// One build runs on any x86-64 processor: on emulated processors without AVX the engine loads
// the variant they support and transcribes with it.
TEST(SpeechEngine, OlderProcessorsLoadTheVariantTheySupport) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // AddressSanitizer's shadow memory does not fit under qemu's user-mode emulation; the normal
  // build runs this.
  GTEST_SKIP() << "an AddressSanitizer program does not run under qemu-x86_64";
#endif
#endif
  kel::testing::TempDir dir;
  // Each pair is a qemu processor model and the engine variant that the probe must report on it.
  const std::pair<const char*, const char*> cpus[] = {{"qemu64", "x64"}, {"Nehalem", "sse42"}};
  for (const auto& [cpu, variant] : cpus) {
    SCOPED_TRACE(cpu);
    const auto out = dir.path() / (std::string(cpu) + ".out");
    const std::string command = std::string("qemu-x86_64 -cpu ") + cpu + " '" + KEL_STT_ENGINE_PROBE + "' '" +
                                dir.path().string() + "' >'" + out.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "qemu-x86_64 is missing (scripts/setup installs it), or:\n"
                                               << std::ifstream(out).rdbuf();
    std::stringstream printed;
    printed << std::ifstream(out).rdbuf();
    // The line feed is part of the search, so a variant whose name merely starts the same way does
    // not match.
    EXPECT_NE(printed.str().find(std::string("variant: ") + variant + "\n"), std::string::npos) << printed.str();
    EXPECT_NE(printed.str().find("transcribed\n"), std::string::npos) << printed.str();
  }
}

}  // namespace

namespace {

// Sends both output streams to `out` and returns what was written. `status` receives the raw
// std::system result: zero means success, but other values are not plain exit codes.
std::string run_and_read(const std::string& command, const std::filesystem::path& out, int* status) {
  *status = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
  std::stringstream printed;
  printed << std::ifstream(out).rdbuf();
  return printed.str();
}

// The library is opened when first needed, from "speech" beside the running executable only: a
// copy of the program without it says so when asked to transcribe, and finds it once it is there.
TEST(SpeechEngine, TheLibraryIsOpenedFromBesideTheProgram) {
  kel::testing::TempDir dir;
  const auto probe = dir.path() / "probe";
  std::filesystem::copy_file(KEL_STT_ENGINE_PROBE, probe);
  std::filesystem::create_directory(dir.path() / "speech");
  int status = 0;
  std::string printed = run_and_read("'" + probe.string() + "' '" + dir.path().string() + "'", dir.path() / "1.out", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(printed.find("The speech engine is missing: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("libwhisper.so.1"), std::string::npos) << printed;

  // remove() deletes a folder only when it is empty, and the name must be free before the link can
  // be created.
  std::filesystem::remove(dir.path() / "speech");
  std::filesystem::create_directory_symlink(std::filesystem::path(KEL_STT_ENGINE_PROBE).parent_path() / "speech",
                                            dir.path() / "speech");
  printed = run_and_read("'" + probe.string() + "' '" + dir.path().string() + "'", dir.path() / "2.out", &status);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_NE(printed.find("transcribed\n"), std::string::npos) << printed;
}

}  // namespace
