#pragma once
// The audio worker: one thread that owns at most one recording and serves Start, Stop and
// Cancel one at a time, each answered on its own reply channel. The stream's data callback mixes
// every frame down to one float sample; the level meter reads the last tenth of a second.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kelvanto/core/lock.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/stt/audio_host.hpp"
#include "kelvanto/stt/channel.hpp"

namespace kel::stt {

// Mono samples of one recording; a holder that fails inside marks the lock abandoned.
using SampleBuffer = PoisonLock<std::vector<float>>;

struct LevelSource {
  std::shared_ptr<SampleBuffer> samples;
  std::uint32_t sample_rate = 0;
};

struct RecordedAudio {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

struct StartRequest {
  OneShot<Status>::Sender reply;
};
struct StopRequest {
  OneShot<Result<RecordedAudio>>::Sender reply;
};
struct CancelRequest {
  OneShot<bool>::Sender reply;  // the acknowledgement
};
using AudioCommand = std::variant<StartRequest, StopRequest, CancelRequest>;
using AudioCommands = Channel<AudioCommand>;

using RecordingFlag = PoisonLock<bool>;
using LevelSlot = PoisonLock<std::optional<LevelSource>>;

inline constexpr const char* kAlreadyRecordingText = "Dictation is already recording.";
inline constexpr const char* kNotRecordingText = "Dictation is not recording.";
inline constexpr const char* kUnreadableRecordingText = "Could not read the recorded audio.";
inline constexpr const char* kWorkerStoppedText = "Dictation is unavailable because its audio worker stopped.";
// The first sentence is fixed; the second points to this system's sound settings.
inline constexpr const char* kNoMicrophoneText =
    "No microphone is available. Connect a microphone or choose an input device in the system's sound settings.";

// One device sample as a float.
inline float sample_to_float(float v) { return v; }
inline float sample_to_float(std::int16_t v) { return static_cast<float>(v) / 32767.0f; }
inline float sample_to_float(std::uint16_t v) { return static_cast<float>(v) / 65535.0f * 2.0f - 1.0f; }

// Appends one mono sample per frame of the interleaved block: the mean of the frame's channels
// (a short last frame is the mean of what it has). A block reaching an abandoned buffer is dropped.
template <class T>
void mono_sample_callback(SampleBuffer& buffer, std::uint16_t channels, std::span<const T> block) {
  auto guard = buffer.lock();
  if (!guard) return;
  const std::size_t c = channels == 0 ? 1 : channels;
  std::vector<float>& out = **guard;
  out.reserve(out.size() + block.size() / c);
  for (std::size_t at = 0; at < block.size(); at += c) {
    const std::size_t frame = std::min(c, block.size() - at);
    float sum = -0.0f;
    for (std::size_t k = 0; k < frame; ++k) sum += sample_to_float(block[at + k]);
    out.push_back(sum / static_cast<float>(frame));
  }
}

// The live level from 0 to 1: eight times the RMS of the last tenth of a second, clamped.
float measure_input_level(LevelSlot& slot);

void publish_level_source(LevelSlot& slot, std::optional<LevelSource> source);

// The worker thread's body; returns when the request channel has no sender left or was closed,
// after releasing a running recording.
void run_audio_worker(AudioCommands::Receiver requests, std::shared_ptr<RecordingFlag> recording,
                      std::shared_ptr<LevelSlot> level_source, std::shared_ptr<AudioHost> host);

// Asks the worker to discard any recording and waits for its acknowledgement; never fails.
void cancel_recording(const AudioCommands::Sender& commands);

// The requests of the commands: Start's answer, or Stop's samples; a worker that is gone or
// drops the request answers kWorkerStoppedText.
Status request_start(const AudioCommands::Sender& commands);
Result<RecordedAudio> request_stop(const AudioCommands::Sender& commands);

}  // namespace kel::stt
