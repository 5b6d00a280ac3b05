#include "exports/video_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "exports/file_names.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/random.hpp"
#include "kelvanto/core/utf8.hpp"

namespace kel::exports {

namespace fs = std::filesystem;

namespace {

Status could_not_save() { return fail(std::string(kCouldNotSaveVideo)); }

constexpr std::uint64_t kFlushStretch = std::uint64_t(32) << 20;

// The files of this program's exports still at work, by device and inode: one is named from its
// finish until its rename (or from its start, on a file system without unnamed files). Only one
// copy of the program runs for a user, so a temporary of this user's that none of these holds is
// a killed run's, however new it is.
struct ExportsAtWork {
  std::mutex mutex;
  std::set<std::pair<dev_t, ino_t>> files;
};

ExportsAtWork& exports_at_work() {
  static ExportsAtWork at_work;
  return at_work;
}

bool killed_runs_temporary(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  auto& at_work = exports_at_work();
  std::lock_guard lock(at_work.mutex);
  return !at_work.files.contains({st.st_dev, st.st_ino});
}

}  // namespace

// Flushes what is written while the rest comes, so the flush at the end waits for the last
// stretch only. It works on a descriptor of its own and outlives an abandoned export, so
// dropping one never waits for a flush of a slow disk. An error is kept: a later flush of the
// same file would not report it again.
struct FlushBehind {
  std::mutex mutex;
  std::condition_variable changed;
  int fd = -1;
  std::uint64_t written = 0;
  std::uint64_t synced = 0;
  bool stopping = false;
  bool busy = false;
  bool failed = false;

  static void run(const std::shared_ptr<FlushBehind>& self) {
    FlushBehind& f = *self;
    std::unique_lock lock(f.mutex);
    for (;;) {
      f.changed.wait(lock, [&f] { return f.stopping || f.written - f.synced >= kFlushStretch; });
      if (f.stopping) break;
      const std::uint64_t upto = f.written;
      f.busy = true;
      lock.unlock();
      bool ok = ::fdatasync(f.fd) == 0;
      lock.lock();
      f.busy = false;
      f.synced = upto;
      f.failed = f.failed || !ok;
      f.changed.notify_all();
    }
    ::close(f.fd);
    f.fd = -1;
  }

  // Ends the flushing; with `wait`, answers once no flush runs, with whether every one worked.
  bool stop(bool wait) {
    std::unique_lock lock(mutex);
    stopping = true;
    changed.notify_all();
    if (wait) changed.wait(lock, [this] { return !busy; });
    return !failed;
  }
};

PendingVideoExport::PendingVideoExport(fs::path destination, fs::path temp, int fd, Clock::time_point now)
    : destination_(std::move(destination)), temp_(std::move(temp)), fd_(fd), last_activity_(now) {
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
    file_ = {st.st_dev, st.st_ino};
    auto& at_work = exports_at_work();
    std::lock_guard lock(at_work.mutex);
    at_work.files.insert(*file_);
  }
}

PendingVideoExport::~PendingVideoExport() {
  // Let go last: until its file is renamed or removed, no other export's sweep may take it.
  struct LetGo {
    std::optional<std::pair<dev_t, ino_t>> file;
    ~LetGo() {
      if (!file) return;
      auto& at_work = exports_at_work();
      std::lock_guard lock(at_work.mutex);
      at_work.files.erase(*file);
    }
  } let_go{file_};
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (flush_) flush_->stop(false);
  // The descriptor is closed only once the writer cannot use it any more.
  if (writer_.joinable()) writer_.join();
  for (auto& [tell, ok] : take_waiting()) tell(ok);
  if (fd_ >= 0) ::close(fd_);
  if (!persisted_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void PendingVideoExport::write_behind() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
    // A dropped export's slices are not written: its file goes.
    if (stopping_) return;
    std::vector<std::uint8_t> slice = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    // An append waiting for room may queue its slice while this one is written.
    changed_.notify_all();
    auto taken = take_waiting();
    // After a failed write nothing more is written: the export has failed.
    const bool skip = failed_;
    lock.unlock();
    for (auto& [tell, ok] : taken) tell(ok);
    bool ok = !skip && write_all_fd(fd_, std::string_view(reinterpret_cast<const char*>(slice.data()), slice.size())) == 0;
    if (ok && flush_) {
      std::lock_guard flush_lock(flush_->mutex);
      flush_->written += slice.size();
      flush_->changed.notify_all();
    }
    // The written slice is let go here, off the main loop.
    slice = {};
    lock.lock();
    failed_ = failed_ || !ok;
    writing_ = false;
    changed_.notify_all();
    if (failed_ && !waiting_.empty()) {
      taken = take_waiting();
      lock.unlock();
      for (auto& [tell, ok] : taken) tell(ok);
      lock.lock();
    }
  }
}

std::vector<std::pair<PendingVideoExport::SliceTaken, bool>> PendingVideoExport::take_waiting() {
  std::vector<std::pair<SliceTaken, bool>> taken;
  while (!waiting_.empty() && (failed_ || stopping_ || queued_.size() < kQueuedVideoSlices)) {
    auto& [bytes, tell] = waiting_.front();
    const bool queued = !failed_ && !stopping_;
    if (queued) queued_.push_back(std::move(bytes));
    taken.emplace_back(std::move(tell), queued);
    waiting_.pop_front();
  }
  return taken;
}

bool PendingVideoExport::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && waiting_.empty() && !writing_; });
  return !failed_;
}

bool PendingVideoExport::append(std::vector<std::uint8_t> bytes, Clock::time_point now, const std::function<SliceTaken()>& wait) {
  if (!writer_.joinable()) {
    // Without a descriptor of its own there is no flushing behind: the final flush does it all.
    if (int own = ::dup(fd_); own >= 0) {
      flush_ = std::make_shared<FlushBehind>();
      flush_->fd = own;
      std::thread([flush = flush_] { FlushBehind::run(flush); }).detach();
    }
    writer_ = std::thread([this] { write_behind(); });
  }
  const std::uint64_t size = bytes.size();
  {
    std::unique_lock lock(mutex_);
    const auto room = [this] { return queued_.size() < kQueuedVideoSlices && waiting_.empty(); };
    if (!wait) changed_.wait(lock, [this, &room] { return room() || failed_; });
    if (failed_) return false;
    if (room()) {
      queued_.push_back(std::move(bytes));
    } else {
      waiting_.emplace_back(std::move(bytes), wait());
    }
  }
  changed_.notify_all();
  total_bytes_ += size;
  last_activity_ = now;
  return true;
}

Status PendingVideoExport::persist() {
  bool flushed = !flush_ || flush_->stop(true);
  if (!settle() || !flushed || ::fsync(fd_) != 0) return could_not_save();
  if (temp_.empty()) {
    // An unnamed file gets its temporary name only now, for the rename over the destination.
    auto named = name_unnamed_file(fd_, destination_.parent_path(), kVideoTempPrefix, 6);
    if (!named) return could_not_save();
    temp_ = std::move(*named);
  }
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return could_not_save();
  if (::rename(temp_.c_str(), destination_.c_str()) != 0) return could_not_save();
  persisted_ = true;
  // The new name is in place; a failed folder flush only weakens crash safety.
  (void)sync_directory(destination_.parent_path());
  return {};
}

namespace {

// The explicit bidirectional formatting characters (embeddings, overrides, isolates, U+202A to
// U+202E and U+2066 to U+2069): they make "clip\u202Egpj.mp4" look like another name.
bool has_bidi_control(std::string_view name) {
  for (std::size_t i = 0; i + 2 < name.size(); ++i) {
    if (name[i] != '\xE2') continue;
    const auto b1 = static_cast<unsigned char>(name[i + 1]), b2 = static_cast<unsigned char>(name[i + 2]);
    if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) return true;
  }
  return false;
}

}  // namespace

bool check_video_export_name(std::string_view name) {
  if (name.size() < 4 || name.size() > 255) return false;
  // A hidden file (".mp4" alone included) would not be seen where it was saved.
  if (name.starts_with('.') || has_bidi_control(name)) return false;
  auto tail = name.substr(name.size() - 4);
  if (tail != ".mp4" && tail != ".zip") return false;
  return export_name_characters_ok(name);
}

Result<std::unique_ptr<PendingVideoExport>> create_video_temp_file(const fs::path& destination, Clock::time_point now) {
  if (!destination.has_parent_path()) return fail(std::string(kCouldNotSaveVideo));
  // Unnamed until the finish, so an export cut short by a kill leaves nothing behind; a file
  // system without unnamed files gets a named temporary, which the next export there sweeps.
  auto unnamed = create_unnamed_file(destination.parent_path());
  if (unnamed) return std::make_unique<PendingVideoExport>(destination, fs::path(), *unnamed, now);
  if (!unnamed_files_unsupported(unnamed.error())) return fail(std::string(kCouldNotSaveVideo));
  auto created = create_unique_file(destination.parent_path(), kVideoTempPrefix, 6);
  if (!created) return fail(std::string(kCouldNotSaveVideo));
  return std::make_unique<PendingVideoExport>(destination, created->path, created->fd, now);
}

void purge_idle_video_exports(PendingMap& pending, Clock::time_point now) {
  std::erase_if(pending, [now](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second->last_activity()) >= kVideoExportIdle;
  });
}

Result<std::string> begin_video_export_job(VideoExports& exports, const fs::path& destination) {
  auto pending = exports.pending.lock();
  if (!pending) return fail(std::string(kCouldNotSaveVideo));
  const auto now = exports.now();
  purge_idle_video_exports(**pending, now);
  if ((*pending)->size() >= kMaxPendingVideoExports) return fail(std::string(kCouldNotSaveVideo));
  // Temporaries of exports cut short by a kill: this user's that no export at work holds, and
  // any other untouched for a while (another account's may be at work).
  if (destination.has_parent_path()) {
    (void)sweep_temporaries(destination.parent_path(), kVideoTempPrefix, 6, kStaleVideoTemporary);
    (void)sweep_temporaries(destination.parent_path(), kVideoTempPrefix, 6, std::chrono::seconds(0),
                            [](const fs::path& p) { return !killed_runs_temporary(p); });
  }
  auto entry = create_video_temp_file(destination, now);
  if (!entry) return fail(entry.error());
  auto id = uuid_v4();
  if (!id) return fail(std::string(kCouldNotSaveVideo));
  std::string receipt = uuid_hyphenated(*id);
  (**pending)[receipt] = std::move(*entry);
  return receipt;
}

Status append_video_export(VideoExports& exports, std::string_view receipt, std::vector<std::uint8_t> bytes,
                           const std::function<PendingVideoExport::SliceTaken()>& wait) {
  auto pending = exports.pending.lock();
  if (!pending) return could_not_save();
  auto it = (*pending)->find(std::string(receipt));
  if (it == (*pending)->end()) return could_not_save();
  const std::uint64_t n = bytes.size();
  PendingVideoExport& entry = *it->second;
  // A refused or failed slice ends the export: its temporary file goes with the entry.
  if (n == 0 || n > kMaxVideoSlice || entry.total_bytes() + n > kMaxVideoExport ||
      !entry.append(std::move(bytes), exports.now(), wait)) {
    (*pending)->erase(it);
    return could_not_save();
  }
  return {};
}

Result<std::unique_ptr<PendingVideoExport>> take_video_export(VideoExports& exports, std::string_view receipt) {
  auto pending = exports.pending.lock();
  if (!pending) return fail(std::string(kCouldNotSaveVideo));
  auto it = (*pending)->find(std::string(receipt));
  if (it == (*pending)->end()) return fail(std::string(kCouldNotSaveVideo));
  auto entry = std::move(it->second);
  (*pending)->erase(it);
  return entry;
}

Result<std::string> finish_video_export_job(std::unique_ptr<PendingVideoExport> entry) {
  if (entry->total_bytes() == 0) return fail(std::string(kCouldNotSaveVideo));
  if (auto persisted = entry->persist(); !persisted) return fail(persisted.error());
  return utf8_lossy(entry->destination().string());
}

Status record_saved_video(VideoExports& exports, const fs::path& destination) {
  std::error_code ec;
  fs::path canonical = fs::canonical(destination, ec);
  if (ec) return could_not_save();
  auto saved = exports.saved.lock();
  if (!saved) return could_not_save();
  std::erase(**saved, canonical);
  if ((*saved)->size() >= kMaxSavedVideos) (*saved)->erase((*saved)->begin());
  (*saved)->push_back(std::move(canonical));
  return {};
}

Status abort_video_export(VideoExports& exports, std::string_view receipt) {
  auto pending = exports.pending.lock();
  if (!pending) return could_not_save();
  (*pending)->erase(std::string(receipt));
  return {};
}

void discard_pending_video_exports(VideoExports& exports) {
  auto pending = exports.pending.lock_ignoring_poison();
  pending->clear();
}

// What the default handler may be given: the media a save of this run wrote, never an archive,
// a data export or a name the user changed into something the system would run.
bool is_openable_saved_extension(std::optional<std::string_view> extension) {
  static constexpr std::string_view kOpenable[] = {"mp4", "png", "jpg", "jpeg", "webp", "gif", "wav", "mp3"};
  return extension && std::find(std::begin(kOpenable), std::end(kOpenable), *extension) != std::end(kOpenable);
}

Result<fs::path> resolve_saved_video(VideoExports& exports, std::string_view path, bool folder) {
  auto saved = exports.saved.lock();
  if (!saved) return fail(std::string(kCouldNotSaveVideo));
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
  if (ec || std::find((*saved)->begin(), (*saved)->end(), canonical) == (*saved)->end() ||
      !fs::is_regular_file(canonical, ec) || !is_openable_saved_extension(export_extension(canonical.filename().string()))) {
    return fail(std::string(kCouldNotSaveVideo));
  }
  if (!folder) return canonical;
  if (!canonical.has_parent_path()) return fail(std::string(kCouldNotSaveVideo));
  return canonical.parent_path();
}

}  // namespace kel::exports
