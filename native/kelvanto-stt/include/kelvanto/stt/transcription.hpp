#pragma once
// Turning a stopped recording into text with whisper.cpp: linear resampling to 16 kHz, one
// context and state per call (released before the call returns), the segments joined and
// trimmed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvanto/core/result.hpp"

namespace kel::stt {

class DictationState;

inline constexpr std::uint32_t kWhisperSampleRate = 16000;

// m samples at 16 kHz from n >= 1 samples at rate r (r is neither 0 nor 16000).
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t rate, std::size_t m);
// The recording at 16 kHz: copied when already there, else m = n * 16000 / r samples.
std::vector<float> to_whisper_rate(std::span<const float> samples, std::uint32_t rate);

// Stops the recording and transcribes it.
Result<std::string> transcribe_recording(DictationState& state);

// The model at `model_path` run over 16 kHz samples; `threads` none: the library's default.
Result<std::string> transcribe_samples(const std::filesystem::path& model_path, std::span<const float> samples,
                                       std::optional<int> threads = std::nullopt);

// The speech library's descriptions.
std::string whisper_full_error_text(int code);
// Why a segment's text is not valid UTF-8, or none when it is.
std::optional<std::string> whisper_utf8_error_text(std::string_view text);

}  // namespace kel::stt
