#pragma once
// The payload of "update-download-progress" and the record one transfer's callbacks share.
// The record only updates and copies; the caller sends the copy after the lock is released.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "kelvanto/core/json.hpp"

namespace kel::updater {

inline constexpr std::string_view kUpdateProgressEvent = "update-download-progress";

enum class DownloadStage { Downloading, Verifying, Ready };
std::string_view stage_text(DownloadStage stage);

struct UpdateDownloadProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // null until a size is reported
  DownloadStage stage = DownloadStage::Downloading;
  bool operator==(const UpdateDownloadProgress&) const = default;
};

kel::json::Json to_json(const UpdateDownloadProgress& progress);

class ProgressRecord {
 public:
  // A piece of a full download; (0, 0) resets the record before a full download starts.
  UpdateDownloadProgress chunk(std::uint64_t length, std::optional<std::uint64_t> total);
  // The transfer is done; its installer is being verified.
  UpdateDownloadProgress finish();
  // The incremental path: bytes just fetched and the bytes to fetch in all.
  UpdateDownloadProgress incremental(std::uint64_t delta, std::uint64_t total);

 private:
  std::mutex mutex_;
  UpdateDownloadProgress value_;
};

}  // namespace kel::updater
