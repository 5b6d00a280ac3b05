/*
 * Checks the path of recorded sound from the device's blocks to the samples a dictation hands
 * back. The first tests call the mixdown and the level meter directly. The others send start, stop
 * and cancel requests to the audio worker of a real dictation state, whose microphone is the
 * scripted fake. Blocks are fed on the test's own thread, so their effect can be checked as soon
 * as feed() returns.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "kelvanto/stt/dictation_state.hpp"
#include "kelvanto/stt/model_files.hpp"
#include "kelvanto/stt/testing/fake_audio_host.hpp"

namespace {

using kel::stt::SampleBuffer;
using kel::stt::SampleFormat;
using kel::stt::testing::FakeAudioHost;

// Runs one block through the callback a stream would use and copies the samples out, in one
// expression, while what lock() returned still lives.
template <class T>
std::vector<float> mix(std::uint16_t channels, std::vector<T> block) {
  SampleBuffer buffer;
  kel::stt::mono_sample_callback<T>(buffer, channels, std::span<const T>(block));
  return **buffer.lock();
}

// Values are compared exactly, so a change in the order of summing or dividing can fail here. The
// sign of zero needs signbit, because -0.0f == 0.0f holds: two negative zeros add up to -0.0f, but
// a sum begun at 0.0f would end at 0.0f.
TEST(Mixdown, FramesBecomeTheMeanOfTheirChannels) {
  EXPECT_EQ(mix<float>(2, {0.5f, -0.5f, 0.5f, -0.5f}), (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(mix<float>(1, {0.25f, -0.75f}), (std::vector<float>{0.25f, -0.75f}));
  // Five samples of a two-channel device: the last frame is the fifth sample alone.
  EXPECT_EQ(mix<float>(2, {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}), (std::vector<float>{0.2f, 0.6f, 0.9f}));
  // A device that reports no channels counts as mono.
  EXPECT_EQ(mix<float>(0, {0.5f, 0.25f}), (std::vector<float>{0.5f, 0.25f}));
  // Each frame starts from negative zero: a frame of negative zeros stays negative zero.
  EXPECT_TRUE(std::signbit(mix<float>(2, {-0.0f, -0.0f})[0]));
}

// Signed samples are divided by 32767, so -32768 lands slightly below -1 and is not clamped.
// Unsigned samples span -1 to 1 from 0 to 65535. In the two-channel case 1 and -1 average to 0.
TEST(Mixdown, IntegerFormatsConvertToFloat) {
  EXPECT_EQ(mix<std::int16_t>(1, {32767, -32768, 0}),
            (std::vector<float>{1.0f, -32768.0f / 32767.0f, 0.0f}));
  EXPECT_EQ(mix<std::uint16_t>(1, {0, 65535}), (std::vector<float>{-1.0f, 1.0f}));
  EXPECT_EQ(mix<std::int16_t>(2, {32767, -32767}), (std::vector<float>{0.0f}));
}

// A poisoned buffer must swallow the block without failing the callback. The check reads past the
// poison to see that nothing was appended.
TEST(Mixdown, AbandonedBufferDropsBlocks) {
  SampleBuffer buffer;
  buffer.lock()->poison();
  const std::array<float, 2> block{0.5f, 0.5f};
  kel::stt::mono_sample_callback<float>(buffer, 1, std::span<const float>(block));
  EXPECT_TRUE(buffer.lock_ignoring_poison()->empty());
}

// Holds the buffer in a local shared_ptr so that it outlives the measurement, whatever the slot
// keeps.
float level_of(std::vector<float> samples, std::uint32_t rate) {
  kel::stt::LevelSlot slot;
  auto buffer = std::make_shared<SampleBuffer>(std::move(samples));
  kel::stt::publish_level_source(slot, kel::stt::LevelSource{buffer, rate});
  return kel::stt::measure_input_level(slot);
}

// The expected numbers fit a gain of 8 capped at 1: 0.05 reads 0.4, 0.125 reads exactly 1, and
// -0.9 reads 1 because the sign does not matter. The window is a tenth of the rate, 4800 samples
// at 48000.
TEST(LevelMeter, ReadsTheLastTenthOfASecond) {
  EXPECT_NEAR(level_of(std::vector<float>(4800, 0.05f), 48000), 0.4f, 1e-5);
  EXPECT_FLOAT_EQ(level_of(std::vector<float>(100, 0.125f), 48000), 1.0f);
  EXPECT_FLOAT_EQ(level_of(std::vector<float>(100, -0.9f), 48000), 1.0f);
  EXPECT_FLOAT_EQ(level_of({}, 48000), 0.0f);
  // Loud samples older than the window do not count.
  std::vector<float> old_loud(10000, 0.9f);
  // The silent tail is exactly one window long, so a window even one sample longer would take in a
  // loud sample and read above zero.
  old_loud.insert(old_loud.end(), 4800, 0.0f);
  EXPECT_FLOAT_EQ(level_of(old_loud, 48000), 0.0f);
  // Fewer samples than the window: all of them; a rate below 10 still reads one sample.
  EXPECT_NEAR(level_of({0.05f, 0.05f}, 48000), 0.4f, 1e-5);
  // A tenth of 5 is 0 in whole numbers, so the window is raised to one sample. That is the last
  // one, 0.05, giving 0.4; had the 0.9 counted, the level would be higher.
  EXPECT_NEAR(level_of({0.9f, 0.05f}, 5), 0.4f, 1e-5);
}

// The second buffer would read at full level if it were not poisoned: ten samples of 0.5 fill the
// window of 100 / 10 samples.
TEST(LevelMeter, EmptyOrAbandonedSlotReadsZero) {
  kel::stt::LevelSlot empty;
  EXPECT_FLOAT_EQ(kel::stt::measure_input_level(empty), 0.0f);
  kel::stt::LevelSlot slot;
  auto buffer = std::make_shared<SampleBuffer>(std::vector<float>(10, 0.5f));
  kel::stt::publish_level_source(slot, kel::stt::LevelSource{buffer, 100});
  buffer->lock()->poison();
  EXPECT_FLOAT_EQ(kel::stt::measure_input_level(slot), 0.0f);
}

// A dictation state on a fake microphone. The host is kept beside it so a test can feed blocks and
// count streams. The model folder need not exist, as these tests load no model. A state that
// cannot be made throws, which fails the test before any request is sent.
struct Worker {
  explicit Worker(FakeAudioHost::Script script = {}) : host(std::make_shared<FakeAudioHost>(std::move(script))) {
    auto made = kel::stt::new_dictation_state("/nonexistent/models", host, [] { return kel::stt::VoiceSupport{}; });
    if (!made) throw std::runtime_error(made.error());
    state = *made;
  }
  bool recording() { return **state->recording->lock(); }
  std::shared_ptr<FakeAudioHost> host;
  std::shared_ptr<kel::stt::DictationState> state;
};

TEST(AudioWorker, FreshStateHasItsPathsAndIsIdle) {
  Worker w;
  EXPECT_EQ(w.state->model_path, "/nonexistent/models/ggml-base.en.bin");
  EXPECT_EQ(w.state->verified_marker_path, "/nonexistent/models/ggml-base.en.bin.verified");
  EXPECT_EQ(w.state->ready_marker_path, "/nonexistent/models/ggml-base.en.bin.ready");
  EXPECT_FALSE(w.recording());
  // The inner value is empty: no level source is published until a recording starts.
  EXPECT_FALSE(**w.state->level_source->lock());
  EXPECT_FALSE(w.state->download_in_progress);
  EXPECT_FALSE(w.state->cancel_requested);
}

// Each block holds two stereo frames, which mix down to 1 and -1. One block goes in before the
// refused start and one after it, so the four samples at the end show that the refusal neither
// replaced the buffer nor stopped the stream.
TEST(AudioWorker, RecordsUntilStopAndHandsBackTheSamples) {
  Worker w({.has_device = true, .config = {44100, 2, SampleFormat::I16}});
  ASSERT_TRUE(kel::stt::request_start(w.state->audio_commands));
  EXPECT_TRUE(w.recording());
  EXPECT_FLOAT_EQ(kel::stt::measure_input_level(*w.state), 0.0f);  // nothing captured yet
  const std::array<std::int16_t, 4> block{32767, 32767, -32767, -32767};
  ASSERT_TRUE(w.host->feed<std::int16_t>(block));
  EXPECT_FLOAT_EQ(kel::stt::measure_input_level(*w.state), 1.0f);

  // A second start is refused and the first recording goes on.
  EXPECT_EQ(kel::stt::request_start(w.state->audio_commands).error(), "Dictation is already recording.");
  ASSERT_TRUE(w.host->feed<std::int16_t>(block));

  auto audio = kel::stt::request_stop(w.state->audio_commands);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->sample_rate, 44100u);
  EXPECT_EQ(audio->samples, (std::vector<float>{1.0f, -1.0f, 1.0f, -1.0f}));
  // By the time the stop is answered, the flag is down, the level source no longer reads and the
  // stream is gone. A caller may rely on this without waiting.
  EXPECT_FALSE(w.recording());
  EXPECT_FLOAT_EQ(kel::stt::measure_input_level(*w.state), 0.0f);
  EXPECT_EQ(w.host->streams_alive(), 0);
  EXPECT_FALSE(w.host->feed<std::int16_t>(block));  // released: nothing more is appended

  EXPECT_EQ(kel::stt::request_stop(w.state->audio_commands).error(), "Dictation is not recording.");
  EXPECT_FALSE(w.recording());
}

// The three samples of the cancelled recording would turn up in the second one if the buffer were
// carried over. A recording stopped before any block arrives is a success with no samples, not an
// error.
TEST(AudioWorker, EachRecordingStartsEmptyAndCancelDiscards) {
  Worker w;
  ASSERT_TRUE(kel::stt::request_start(w.state->audio_commands));
  const std::array<float, 3> block{0.1f, 0.2f, 0.3f};
  w.host->feed<float>(block);
  kel::stt::cancel_recording(w.state->audio_commands);
  EXPECT_FALSE(w.recording());
  EXPECT_EQ(w.host->streams_alive(), 0);
  EXPECT_FLOAT_EQ(kel::stt::measure_input_level(*w.state), 0.0f);
  // Cancel with nothing recording is acknowledged and changes nothing.
  kel::stt::cancel_recording(w.state->audio_commands);

  ASSERT_TRUE(kel::stt::request_start(w.state->audio_commands));
  auto audio = kel::stt::request_stop(w.state->audio_commands);
  ASSERT_TRUE(audio);
  EXPECT_TRUE(audio->samples.empty());
}

// The cases follow the steps of a start: find the device, ask for its configuration, check the
// format, build the stream, play it. Each failure has its own wording, and the idle state must be
// restored whichever step failed.
TEST(AudioWorker, StartRefusalsLeaveNothingRunning) {
  struct Case {
    FakeAudioHost::Script script;
    std::string reply;
  };
  // Scripts are filled by position: device, configuration, then the errors for configuration,
  // build and play. An explicit {} for the configuration gives InputConfig's own defaults, not the
  // 48000 Hz mono F32 that Script sets when the field is left out.
  const Case cases[] = {
      {{false, {}, {}, {}, {}},
       "No microphone is available. Connect a microphone or choose an input device in the system's sound settings."},
      {{true, {}, std::string(kel::stt::kDeviceGoneText), {}, {}},
       "Could not open the microphone: The requested device is no longer available. For example, it has been unplugged."},
      {{true, {48000, 1, SampleFormat::I32}, {}, {}, {}}, "Unsupported microphone sample format: I32"},
      {{true, {48000, 1, SampleFormat::U8}, {}, {}, {}}, "Unsupported microphone sample format: U8"},
      {{true, {48000, 1, SampleFormat::F64}, {}, {}, {}}, "Unsupported microphone sample format: F64"},
      {{true, {}, {}, kel::stt::backend_error_text("busy"), {}},
       "Could not create microphone stream: A backend-specific error has occurred: busy"},
      {{true, {}, {}, {}, std::string(kel::stt::kStreamDeviceGoneText)},
       "Could not start microphone recording: the device associated with the stream is no longer available"},
  };
  for (const Case& c : cases) {
    Worker w(c.script);
    auto started = kel::stt::request_start(w.state->audio_commands);
    ASSERT_FALSE(started) << c.reply;
    EXPECT_EQ(started.error(), c.reply);
    EXPECT_FALSE(w.recording());
    EXPECT_FALSE(**w.state->level_source->lock());
    // Matters above all for the play error, where a stream has already been built and must be
    // released.
    EXPECT_EQ(w.host->streams_alive(), 0) << c.reply;
  }
}

// An error from the stream does not end the recording: samples captured before it are still handed
// back by the stop.
TEST(AudioWorker, StreamErrorIsLoggedAndTheRecordingGoesOn) {
  Worker w;
  ASSERT_TRUE(kel::stt::request_start(w.state->audio_commands));
  const std::array<float, 2> block{0.5f, 0.25f};
  w.host->feed<float>(block);
  ::testing::internal::CaptureStderr();
  // The callback runs inside this call, on this thread, so the log line is complete when the
  // capture is read. The capture is compared whole, so other output to stderr in between would
  // fail the test.
  w.host->fail_stream(std::string(kel::stt::kDeviceGoneText));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kelvanto-stt] microphone stream error: The requested device is no longer available. For example, it "
            "has been unplugged.\n");
  EXPECT_TRUE(w.recording());
  auto audio = kel::stt::request_stop(w.state->audio_commands);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->samples, (std::vector<float>{0.5f, 0.25f}));
}

// The level source shares the recording's own buffer, which is how the test reaches it to poison
// it. The stop then has no samples to give, but must still release the stream and clear the
// recording flag, or the next start would be refused.
TEST(AudioWorker, AbandonedBufferMakesStopFailAndEndsTheRecording) {
  Worker w;
  ASSERT_TRUE(kel::stt::request_start(w.state->audio_commands));
  (**w.state->level_source->lock())->samples->lock()->poison();
  EXPECT_EQ(kel::stt::request_stop(w.state->audio_commands).error(), "Could not read the recorded audio.");
  EXPECT_FALSE(w.recording());
  EXPECT_EQ(w.host->streams_alive(), 0);
}

// Shutdown happens in the middle of a recording and must release its stream. Requests made
// afterwards have to be answered with an error rather than wait for a worker that will not reply.
TEST(AudioWorker, ShutdownReleasesTheRecordingAndLaterRequestsSayTheWorkerStopped) {
  Worker w;
  ASSERT_TRUE(kel::stt::request_start(w.state->audio_commands));
  w.state->shutdown();
  EXPECT_EQ(w.host->streams_alive(), 0);
  EXPECT_EQ(kel::stt::request_start(w.state->audio_commands).error(),
            "Dictation is unavailable because its audio worker stopped.");
  EXPECT_EQ(kel::stt::request_stop(w.state->audio_commands).error(),
            "Dictation is unavailable because its audio worker stopped.");
  kel::stt::cancel_recording(w.state->audio_commands);  // returns at once
}

// Which thread wins is left open; the sum is not: one start succeeds and the other seven find a
// recording running. A single built stream shows that the refused requests never got as far as the
// device.
TEST(AudioWorker, RequestsFromManyThreadsAreServedOneAtATime) {
  Worker w;
  std::atomic<int> started{0}, refused{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto r = kel::stt::request_start(w.state->audio_commands);
      (r ? started : refused)++;
    });
  // The counters are read after all threads have ended, so no answer is still outstanding.
  for (auto& t : threads) t.join();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(w.host->streams_built(), 1);
}

}  // namespace
