/*
 * Keeps the running state of a download behind a mutex and turns it into JSON. Each update returns
 * a copy taken under the lock, so a caller reports a consistent set of count, total and stage.
 */
#include "kelvanto/updater/progress.hpp"

#include <limits>

namespace kel::updater {

namespace {
// Stops at the maximum instead of wrapping: with a at 5 below it and b at 10, the result is the
// maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
}  // namespace

std::string_view stage_text(DownloadStage stage) {
  switch (stage) {
    case DownloadStage::Downloading: return "downloading";
    case DownloadStage::Verifying: return "verifying";
    case DownloadStage::Ready: return "ready";
  }
  return "downloading";
}

kel::json::Json to_json(const UpdateDownloadProgress& progress) {
  kel::json::Json out;
  out["downloaded"] = progress.downloaded;
  // An unknown total is written as null, which keeps it distinct from a known total of 0.
  out["total"] = progress.total ? kel::json::Json(*progress.total) : kel::json::Json(nullptr);
  out["stage"] = std::string(stage_text(progress.stage));
  return out;
}

UpdateDownloadProgress ProgressRecord::chunk(std::uint64_t length, std::optional<std::uint64_t> total) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A length of 0 with a total of exactly 0 is the signal to start over. An absent total does not
  // equal 0, so an empty piece of unknown total resets nothing.
  if (length == 0 && total == std::uint64_t{0}) {
    value_.downloaded = 0;
    value_.total = 0;
  } else {
    value_.downloaded = saturating_add(value_.downloaded, length);
    if (total) value_.total = total;
  }
  value_.stage = DownloadStage::Downloading;
  return value_;
}

UpdateDownloadProgress ProgressRecord::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  value_.stage = DownloadStage::Verifying;
  return value_;
}

// Replaces the total but adds to the count, so a delta of 0 announces the total before any bytes
// arrive.
UpdateDownloadProgress ProgressRecord::incremental(std::uint64_t delta, std::uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  value_.downloaded = saturating_add(value_.downloaded, delta);
  value_.total = total;
  value_.stage = DownloadStage::Downloading;
  return value_;
}

}  // namespace kel::updater
