#pragma once
// Video export sessions: a temporary file beside the destination the user chose, written in
// slices and moved into place at the end; the paths saved in this run (video exports and media
// results), which are the only files the page may open again.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvanto/core/lock.hpp"
#include "kelvanto/core/result.hpp"

namespace kel::exports {

inline constexpr std::string_view kCouldNotSaveVideo = "Could not save this video.";
inline constexpr std::string_view kCouldNotOpenSavedVideo = "Could not open the saved video.";
inline constexpr std::string_view kVideoTempPrefix = ".kelvanto-video-";

inline constexpr std::size_t kMaxVideoSlice = 262'144;
inline constexpr std::uint64_t kMaxVideoExport = 536'870'912;
inline constexpr std::size_t kMaxPendingVideoExports = 4;
// Slices of one export taken but not yet written, at most.
inline constexpr std::size_t kQueuedVideoSlices = 4;
inline constexpr std::chrono::seconds kVideoExportIdle{300};
// A temporary untouched this long belongs to no export still at work (an idle one is purged
// after kVideoExportIdle).
inline constexpr std::chrono::seconds kStaleVideoTemporary{600};
inline constexpr std::size_t kMaxSavedVideos = 128;

using Clock = std::chrono::steady_clock;

struct FlushBehind;

// One pending export. It owns its temporary file, unnamed (`temp` empty) until the finish where
// the file system allows: dropping it unfinished closes and deletes it.
class PendingVideoExport {
 public:
  PendingVideoExport(std::filesystem::path destination, std::filesystem::path temp, int fd, Clock::time_point now);
  ~PendingVideoExport();
  PendingVideoExport(const PendingVideoExport&) = delete;
  PendingVideoExport& operator=(const PendingVideoExport&) = delete;

  const std::filesystem::path& destination() const { return destination_; }
  const std::filesystem::path& temp_file() const { return temp_; }
  std::uint64_t total_bytes() const { return total_bytes_; }
  Clock::time_point last_activity() const { return last_activity_; }

  // Told once a slice that had to wait is queued (true), or that it never will be: the export
  // failed or was dropped (false). Called from the export's own threads.
  using SliceTaken = std::function<void(bool)>;
  // Queues the slice to be written at the end while the page prepares the next ones; false when
  // a slice taken before could not be written. A failed write thus ends the export a few calls
  // later, at the latest when it is finished, and the destination is never touched. The slice's
  // buffer itself is kept for the write (a call's bytes are held once).
  // While kQueuedVideoSlices already wait, a slow disk holds the slice: with `wait`, it waits
  // beside the queue under what `wait` gives, and append returns at once (the main loop never
  // waits for the disk); without, append waits for room.
  bool append(std::vector<std::uint8_t> bytes, Clock::time_point now, const std::function<SliceTaken()>& wait = {});
  // Flushes and moves the file over the destination; on failure the temporary file is gone.
  Status persist();

 private:
  // Waits until every slice taken is written; false when a write failed.
  bool settle();
  void write_behind();
  // Moves waiting slices into the queue as far as it has room, or, once the export failed or is
  // dropped, lets them all go; answers whom to tell.
  std::vector<std::pair<SliceTaken, bool>> take_waiting();

  std::filesystem::path destination_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool persisted_ = false;
  std::uint64_t total_bytes_ = 0;
  Clock::time_point last_activity_;
  // Slices are written behind their answers, in order, by a thread of the export's own; another
  // flushes the file a stretch at a time meanwhile. A few may wait, so that a write held up for
  // a moment (the disk, the flush beside it) does not hold the page's next slice.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queued_;
  // Slices beyond the queue, in order, each with whom to tell once it is queued.
  std::deque<std::pair<std::vector<std::uint8_t>, SliceTaken>> waiting_;
  bool writing_ = false;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread writer_;
  std::shared_ptr<FlushBehind> flush_;
  // The file's device and inode, held among the exports at work until this is gone.
  std::optional<std::pair<dev_t, ino_t>> file_;
};

using PendingMap = std::map<std::string, std::unique_ptr<PendingVideoExport>>;

// The managed state: two locks, never held together.
struct VideoExports {
  static constexpr std::string_view state_name = "VideoExports";
  PoisonLock<std::vector<std::filesystem::path>> saved;
  PoisonLock<PendingMap> pending;
  // The monotonic clock of the idle purge; tests move it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// 4 to 255 bytes ending ".mp4" or ".zip" (lower case), with the export name characters.
bool check_video_export_name(std::string_view name);

// Creates the temporary file in the destination's folder.
Result<std::unique_ptr<PendingVideoExport>> create_video_temp_file(const std::filesystem::path& destination,
                                                                   Clock::time_point now);

// Drops the entries idle for 300 s or more (their files deleted); the lock of `pending` is held.
void purge_idle_video_exports(PendingMap& pending, Clock::time_point now);

// What follows the dialog: purge, count, temporary file, receipt. Fails with kCouldNotSaveVideo.
Result<std::string> begin_video_export_job(VideoExports& exports, const std::filesystem::path& destination);

// One slice, its buffer taken; a refused or failed slice discards the export.
// `wait`: as PendingVideoExport::append's.
Status append_video_export(VideoExports& exports, std::string_view receipt, std::vector<std::uint8_t> bytes,
                           const std::function<PendingVideoExport::SliceTaken()>& wait = {});

// Takes the export out of the map: from here on no other command reaches it.
Result<std::unique_ptr<PendingVideoExport>> take_video_export(VideoExports& exports, std::string_view receipt);

// Flush and move; answers the destination as text (invalid parts as U+FFFD).
Result<std::string> finish_video_export_job(std::unique_ptr<PendingVideoExport> entry);

// Resolves the saved file and records it at the end of `saved` (once; the oldest drops out
// past 128).
Status record_saved_video(VideoExports& exports, const std::filesystem::path& destination);

// Drops the export if there is one; fails only on an unusable lock.
Status abort_video_export(VideoExports& exports, std::string_view receipt);

// At exit: every pending export is dropped, its temporary file deleted.
void discard_pending_video_exports(VideoExports& exports);

// Lower-case media extensions only ("mp4", images, "wav", "mp3"); no "zip", no "json".
bool is_openable_saved_extension(std::optional<std::string_view> extension);

// The path open_saved_video hands to the default handler: a media file a save of this run wrote
// (a video export or a media result), or its folder. Fails with kCouldNotSaveVideo.
Result<std::filesystem::path> resolve_saved_video(VideoExports& exports, std::string_view path, bool folder);

}  // namespace kel::exports
