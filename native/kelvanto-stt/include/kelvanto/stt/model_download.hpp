#pragma once
// Downloading the speech model: one at a time, over HTTPS only, into the partial file, with
// progress every 512 KiB, stopped at the cancel flag's checks, verified, and installed by one
// rename that replaces the previous file only once the new one is complete and verified.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvanto/core/result.hpp"
#include "kelvanto/stt/model_files.hpp"

namespace kel::stt {

inline constexpr const char* kDownloadProgressEvent = "dictation-download-progress";
inline constexpr const char* kDownloadCanceledText = "Voice model download canceled.";

// (downloaded bytes, total bytes)
using ProgressEmitter = std::function<void(std::uint64_t, std::uint64_t)>;

struct DownloadSettings {
  std::vector<std::string> sources;
  // Trust store for the servers' certificates; none: the system's.
  std::optional<std::string> ca_file;
  long connect_timeout_ms = 30000;
  long read_timeout_ms = 30000;
  // The file the sources must deliver; the program always passes the fixed model.
  ExpectedModel expected = expected_model();
};

// The build's source list, the system trust store and the fixed model.
DownloadSettings default_download_settings();

Status download_voice_model(DictationState& state, const ProgressEmitter& emit,
                            const DownloadSettings& settings = default_download_settings());

Status download_model_from_sources(const DownloadSettings& settings, const std::filesystem::path& partial_path,
                                   const ExpectedModel& expected, const std::atomic<bool>& cancel_requested,
                                   const ProgressEmitter& emit);

void request_model_download_cancel(DictationState& state);
Status remove_partial_voice_model(const std::filesystem::path& partial_path);
Status remove_partial_after_failure(const std::filesystem::path& partial_path, Status outcome);

}  // namespace kel::stt
