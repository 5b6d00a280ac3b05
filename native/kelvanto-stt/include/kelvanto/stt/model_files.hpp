#pragma once
// The one speech model file, its verification marker and ready marker, derived afresh at every
// status request; verification by size and SHA-256; deletion of all four files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvanto/core/result.hpp"

namespace kel::stt {

class DictationState;

inline constexpr const char* kModelFileName = "ggml-base.en.bin";
inline constexpr const char* kModelDisplayName = "Whisper Base English (local)";
inline constexpr std::uint64_t kModelBytes = 147964211;
// SHA-256 of the public ggml base English model for whisper.cpp.
inline constexpr const char* kModelDigest = "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002";

struct ExpectedModel {
  std::string digest;
  std::uint64_t size = 0;
};
inline ExpectedModel expected_model() { return {kModelDigest, kModelBytes}; }

enum class VoiceModelErrorKind { SourceFailed, StorageFailed, Canceled };
struct VoiceModelError {
  VoiceModelErrorKind kind;
  std::string text;
};

struct VoiceModelStatus {
  bool recording = false;
  bool model_installed = false;
  bool model_verified = false;
  bool test_passed = false;
  bool download_in_progress = false;
  const char* model_name = kModelDisplayName;
  std::uint64_t model_bytes = kModelBytes;
};

// A regular file (links followed) stands at `path`; a folder does not count.
bool regular_file_exists(const std::filesystem::path& path);

// The model path with its extension "bin" replaced by `extension` ("bin.part", "bin.verified").
std::filesystem::path with_model_extension(const std::filesystem::path& model_path, std::string_view extension);
inline std::filesystem::path partial_model_path(const std::filesystem::path& model_path) {
  return with_model_extension(model_path, "bin.part");
}

// Never fails and never reads the model's contents.
VoiceModelStatus voice_model_status(DictationState& state);
// Whether the marker text records `digest` and exactly `mtime_ms`.
bool marker_matches(std::string_view marker, std::string_view digest, std::uint64_t mtime_ms);

Result<void, VoiceModelError> verify_voice_model_file(const std::filesystem::path& path, const ExpectedModel& expected);
Status record_voice_model_verification(const std::filesystem::path& model_path,
                                       const std::filesystem::path& verified_marker_path);
Status verify_and_record_voice_model(DictationState& state);
Status mark_voice_input_test_passed(DictationState& state);
Status delete_voice_model_files(DictationState& state);

}  // namespace kel::stt
