/*
 * Records from the default microphone on one thread that takes start, stop and cancel requests
 * from a channel and answers each through its own one-shot reply. The request functions at the end
 * send and then block for the answer, so they must not be called on the worker thread itself. The
 * open stream belongs to the worker; its buffer is shared with the stream's callback, which fills
 * it, and through the level slot with the meter, which reads its tail.
 */
#include "kelvanto/stt/audio_worker.hpp"

#include <algorithm>
#include <cstdio>

// GCC 12 finds the shared_ptr inside std::optional<ActiveRecording> "may be used uninitialized"
// where the worker is destroyed: its known false positive with std::optional (GCC bug 80635).
// Remove once the compiler no longer reports it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace kel::stt {

namespace {

// The buffer is also held by the stream's callback and the published level source, so it lives
// until the last of them lets go.
struct ActiveRecording {
  std::unique_ptr<InputStream> stream;
  std::shared_ptr<SampleBuffer> samples;
  std::uint32_t sample_rate = 0;
};

void write_recording(RecordingFlag& flag, bool value) {
  if (auto guard = flag.lock()) **guard = value;
}

void log_stream_error(const std::string& description) {
  std::fprintf(stderr, "[kelvanto-stt] microphone stream error: %s\n", description.c_str());
}

// T must match the format the stream delivers, because the raw pointer is cast to it unchecked;
// `count` is in samples of T, not bytes.
template <class T>
DataCallback callback_for(std::shared_ptr<SampleBuffer> buffer, std::uint16_t channels) {
  return [buffer = std::move(buffer), channels](const void* data, std::size_t count) {
    mono_sample_callback<T>(*buffer, channels, std::span<const T>(static_cast<const T*>(data), count));
  };
}

class Worker {
 public:
  Worker(std::shared_ptr<RecordingFlag> recording, std::shared_ptr<LevelSlot> level_source,
         std::shared_ptr<AudioHost> host)
      : recording_(std::move(recording)), level_source_(std::move(level_source)), host_(std::move(host)) {}

  // Every failure returns before anything is published, so the flag, the level slot and `active_`
  // keep the values they had.
  Status start() {
    if (active_) return fail(kAlreadyRecordingText);
    auto device = host_->default_input_device();
    if (!device) return fail(kNoMicrophoneText);
    auto config = device->default_input_config();
    if (!config) return fail("Could not open the microphone: " + config.error());
    auto buffer = std::make_shared<SampleBuffer>();
    DataCallback data;
    switch (config->format) {
      case SampleFormat::F32: data = callback_for<float>(buffer, config->channels); break;
      case SampleFormat::I16: data = callback_for<std::int16_t>(buffer, config->channels); break;
      case SampleFormat::U16: data = callback_for<std::uint16_t>(buffer, config->channels); break;
      default: return fail("Unsupported microphone sample format: " + std::string(sample_format_name(config->format)));
    }
    auto stream = device->build_input_stream(*config, std::move(data), log_stream_error);
    if (!stream) return fail("Could not create microphone stream: " + stream.error());
    if (auto played = (*stream)->play(); !played) {
      stream->reset();
      return fail("Could not start microphone recording: " + played.error());
    }
    // The flag is raised last, so the level source is already published by the time it reads true.
    publish_level_source(*level_source_, LevelSource{buffer, config->sample_rate});
    active_ = ActiveRecording{std::move(*stream), std::move(buffer), config->sample_rate};
    write_recording(*recording_, true);
    return {};
  }

  Result<RecordedAudio> stop() {
    // Without a running recording this still empties the slot and lowers the flag, then answers
    // kNotRecordingText.
    publish_level_source(*level_source_, std::nullopt);
    Result<RecordedAudio> reply = fail(kNotRecordingText);
    if (active_) {
      ActiveRecording taken = std::move(*active_);
      active_.reset();
      // The stream goes first, so no sample can be appended after the copy.
      taken.stream.reset();
      // If the buffer cannot be locked the recording is lost all the same: it has already left
      // `active_`, so a second stop answers that nothing is recording.
      if (auto guard = taken.samples->lock())
        reply = RecordedAudio{std::vector<float>((*guard)->begin(), (*guard)->end()), taken.sample_rate};
      else
        reply = fail(kUnreadableRecordingText);
    }
    write_recording(*recording_, false);
    return reply;
  }

  void cancel() {
    publish_level_source(*level_source_, std::nullopt);
    release();
    write_recording(*recording_, false);
  }

  // Drops the stream and the samples but leaves the flag and the level slot alone; cancel()
  // updates those itself.
  void release() {
    if (!active_) return;
    active_->stream.reset();
    active_.reset();
  }

 private:
  std::shared_ptr<RecordingFlag> recording_;
  std::shared_ptr<LevelSlot> level_source_;
  std::shared_ptr<AudioHost> host_;
  std::optional<ActiveRecording> active_;
};

}  // namespace

// The slot stays locked while the samples are read, because `level` refers into it. A stop or
// cancel that wants to empty the slot waits for this one pass over the window.
float measure_input_level(LevelSlot& slot) {
  auto source = slot.lock();
  if (!source || !**source) return 0.0f;
  const LevelSource& level = ***source;
  auto samples = level.samples->lock();
  if (!samples) return 0.0f;
  const std::vector<float>& buffer = **samples;
  // The last tenth of a second: 4800 samples at 48000 Hz. The lower bound of 1 keeps a rate below
  // 10 from giving an empty window.
  const std::size_t window = std::max<std::size_t>(1, level.sample_rate / 10);
  const std::size_t n = std::min(window, buffer.size());
  if (n == 0) return 0.0f;
  float sum = -0.0f;
  for (std::size_t i = buffer.size() - n; i < buffer.size(); ++i) sum += buffer[i] * buffer[i];
  const float rms = std::sqrt(sum / static_cast<float>(n));
  // An RMS of 0.05 gives 0.4, and 0.125 or more gives the full 1.0.
  return std::clamp(rms * 8.0f, 0.0f, 1.0f);
}

void publish_level_source(LevelSlot& slot, std::optional<LevelSource> source) {
  // An abandoned slot keeps its old content; `source` is released here.
  if (auto guard = slot.lock()) **guard = std::move(source);
}

void run_audio_worker(AudioCommands::Receiver requests, std::shared_ptr<RecordingFlag> recording,
                      std::shared_ptr<LevelSlot> level_source, std::shared_ptr<AudioHost> host) {
  Worker worker(std::move(recording), std::move(level_source), std::move(host));
  // Requests are handled one at a time on this thread, so Worker needs no lock of its own. The
  // loop ends when receive() yields nothing.
  while (auto request = requests.receive()) {
    std::visit(
        [&](auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, StartRequest>) {
            r.reply.send(worker.start());
          } else if constexpr (std::is_same_v<R, StopRequest>) {
            r.reply.send(worker.stop());
          } else {
            worker.cancel();
            r.reply.send(true);
          }
        },
        *request);
  }
  worker.release();
}

// The answer's value is ignored, but waiting for it means the stream is released and the flag
// lowered before this returns. With the worker gone it returns silently.
void cancel_recording(const AudioCommands::Sender& commands) {
  auto [reply, answer] = OneShot<bool>::make();
  if (!commands.send(CancelRequest{std::move(reply)})) return;
  (void)answer.wait();
}

// A refused send and an empty answer both mean the worker will not act on the request, so both
// give the same error.
Status request_start(const AudioCommands::Sender& commands) {
  auto [reply, answer] = OneShot<Status>::make();
  if (!commands.send(StartRequest{std::move(reply)})) return fail(kWorkerStoppedText);
  auto result = answer.wait();
  if (!result) return fail(kWorkerStoppedText);
  return *result;
}

Result<RecordedAudio> request_stop(const AudioCommands::Sender& commands) {
  auto [reply, answer] = OneShot<Result<RecordedAudio>>::make();
  if (!commands.send(StopRequest{std::move(reply)})) return fail(kWorkerStoppedText);
  auto result = answer.wait();
  if (!result) return fail(kWorkerStoppedText);
  return std::move(*result);
}

}  // namespace kel::stt
