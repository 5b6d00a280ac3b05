/*
 * Turns a finished recording into text with the whisper library. transcribe_recording stops the
 * capture, returns empty text for a recording that is too short, converts the rest to 16 kHz and
 * passes it to transcribe_samples. That method loads the speech engine, builds a context and a
 * state for this one call, runs the model and joins the segment texts. The library is reached
 * through the table behind speech_library(), so load_speech_engine must have succeeded before
 * anything here uses it.
 */
#include "kelvanto/stt/transcription.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "kelvanto/core/utf8.hpp"
#include "kelvanto/stt/dictation_state.hpp"
#include "kelvanto/stt/model_files.hpp"
#include "kelvanto/stt/speech_engine.hpp"
#include "speech_library.hpp"
#include "whisper_params.hpp"

namespace kel::stt {

namespace {

// Shared by a failed context and a failed state; the text put in front tells them apart.
constexpr const char* kContextFailedText = "Failed to create a new whisper context.";

// Frees through the loaded function table. unique_ptr does not call it for a null pointer, so a
// failed load is not freed.
struct ContextFree {
  void operator()(whisper_context* c) const { speech_library().free(c); }
};
struct StateFree {
  void operator()(whisper_state* s) const { speech_library().free_state(s); }
};

}  // namespace

// Output sample i is read at position i * rate / 16000 and mixed from its two neighbours. At 44100
// Hz the step is 2.75625, so out[1] is 0.75625 of samples[3] plus 0.24375 of samples[2].
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t rate, std::size_t m) {
  std::vector<float> out(m);
  const std::size_t n = samples.size();
  // Without input the result is m zeros, and n - 1 below cannot wrap.
  if (n == 0) return out;
  const double ratio = static_cast<double>(rate) / 16000.0;
  std::size_t i = 0;
  // While both neighbours lie inside the recording nothing needs clamping, and a position is
  // never negative, so truncation is its floor (std::floor is a library call on the x86-64
  // baseline, and most of the cost).
  for (; i < m; ++i) {
    const double pos = static_cast<double>(i) * ratio;
    const auto k = static_cast<std::size_t>(pos);
    // i is kept, so the second loop carries on at this same output sample.
    if (k + 1 >= n) break;
    const float f = static_cast<float>(pos - static_cast<double>(k));
    out[i] = f * samples[k + 1] + (1.0f - f) * samples[k];
  }
  // The last positions hold at the final sample.
  for (; i < m; ++i) {
    const double pos = static_cast<double>(i) * ratio;
    const std::size_t k = std::min(static_cast<std::size_t>(pos), n - 1);
    // With both neighbours on the last sample the weights still add up to 1, so f no longer
    // matters. Two samples a and b at 8000 Hz become a, their mean, b, b.
    const std::size_t k1 = std::min(k + 1, n - 1);
    const float f = static_cast<float>(pos - static_cast<double>(k));
    out[i] = f * samples[k1] + (1.0f - f) * samples[k];
  }
  return out;
}

// The rate must not be 0, as it is a divisor; transcribe_recording rules that out before calling.
std::vector<float> to_whisper_rate(std::span<const float> samples, std::uint32_t rate) {
  if (rate == kWhisperSampleRate) return std::vector<float>(samples.begin(), samples.end());
  // Multiplied in 64 bits before dividing, and rounded down: 1000 samples at 44100 Hz give 362.
  const std::uint64_t m = static_cast<std::uint64_t>(samples.size()) * kWhisperSampleRate / rate;
  return resample_linear(samples, rate, static_cast<std::size_t>(m));
}

std::string whisper_full_error_text(int code) {
  switch (code) {
    case -1: return "Failed to calculate the spectrogram for some reason.";
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    default: return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
  }
}

// Nothing returned means the text is valid. A length of 0 is left out, and the message then gives
// only the index.
std::optional<std::string> whisper_utf8_error_text(std::string_view text) {
  auto fault = kel::utf8_fault(text);
  if (!fault) return std::nullopt;
  std::string out = "Invalid UTF-8 detected in a string from Whisper. Index: " + std::to_string(fault->valid_up_to);
  if (fault->invalid_length > 0) out += ", Length: " + std::to_string(fault->invalid_length);
  return out + ".";
}

// The samples must already be at 16 kHz; nothing here converts or checks them.
Result<std::string> transcribe_samples(const std::filesystem::path& model_path, std::span<const float> samples,
                                       std::optional<int> threads) {
  if (auto engine = load_speech_engine(); !engine) return fail("Could not load the local voice model: " + engine.error());

  const SpeechLibrary& w = speech_library();
  const whisper_context_params cparams = dictation_context_params(w.context_default_params());
  // Declared in this order so the state is released before the context.
  std::unique_ptr<whisper_context, ContextFree> context(w.init_from_file_no_state(model_path.c_str(), cparams));
  if (!context) return fail(std::string("Could not load the local voice model: ") + kContextFailedText);
  // The context was loaded without a state of its own, so one is made here for the run.
  std::unique_ptr<whisper_state, StateFree> state(w.init_state(context.get()));
  if (!state) return fail(std::string("Could not prepare transcription: ") + kContextFailedText);

  const whisper_full_params params = dictation_full_params(w.full_default_params(WHISPER_SAMPLING_GREEDY), threads);

  const int rc = w.full_with_state(context.get(), state.get(), params, samples.data(), static_cast<int>(samples.size()));
  if (rc != 0) return fail("Could not transcribe the recording: " + whisper_full_error_text(rc));

  std::string transcript;
  const int segments = w.n_segments(state.get());
  for (int i = 0; i < segments; ++i) {
    const char* text = w.segment_text(state.get(), i);
    if (!text) return fail("Could not read the transcript: Whisper returned a null pointer.");
    // One unreadable segment fails the whole transcript rather than leaving a gap in it.
    if (auto bad = whisper_utf8_error_text(text)) return fail("Could not read the transcript: " + *bad);
    // Segments are joined with nothing in between; only the ends of the whole text are trimmed.
    transcript += text;
  }
  return kel::trim_unicode(transcript);
}

// The capture is stopped first, so it ends even when a later check fails. Empty text is a success
// with nothing heard, not an error.
Result<std::string> transcribe_recording(DictationState& state) {
  auto audio = request_stop(state.audio_commands);
  if (!audio) return fail(audio.error());
  const std::size_t n = audio->samples.size();
  // At 48000 Hz the limit below is 12000 samples.
  const std::uint32_t r = audio->sample_rate;
  // Under a quarter of a second there is nothing to hear. A rate of 0 (no device reports one)
  // or no samples at all would leave nothing to convert.
  if (n < r / 4 || r == 0 || n == 0) return std::string();
  std::vector<float> at_16k = to_whisper_rate(audio->samples, r);
  // Checked after the length, so a very short recording gives empty text even with no model
  // installed.
  if (!regular_file_exists(state.model_path)) return fail("The local voice model is not installed yet.");
  if (!kel::is_valid_utf8(state.model_path.native())) return fail("The local voice model path is not valid text.");
  return transcribe_samples(state.model_path, at_16k);
}

}  // namespace kel::stt
