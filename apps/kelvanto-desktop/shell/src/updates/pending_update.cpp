/*
 * Makes each decision about the stored update and its two flags under a single hold of one lock.
 * Both begin methods set `downloading` and hand out a guard; the caller runs the transfer, passes
 * the result to finish_update_download and only then lets the guard end. The order matters because
 * clear() sets `discard` only while `downloading` is set, so it cannot mark a result that arrives
 * after the guard has ended.
 */
#include "updates/pending_update.hpp"

namespace kel::updates {

Result<PendingUpdate::DownloadStart> PendingUpdate::begin_update_download(std::string_view version) {
  auto f = fields_.lock();
  if (!f) return fail(f.error());
  if ((*f)->ready && (*f)->ready->version == version) return DownloadStart(AlreadyDownloaded{});
  if ((*f)->downloading) return fail(std::string(kDownloadInProgressText));
  (*f)->downloading = true;
  (*f)->discard = false;
  // Moving the guard into the Result empties the temporary, so its destructor does not call
  // end_update_download while the lock is still held here.
  return DownloadStart(std::in_place_type<DownloadGuard>, *this);
}

Result<PendingUpdate::InstallStart> PendingUpdate::begin_update_install(std::string_view version) {
  auto f = fields_.lock();
  if (!f) return fail(f.error());
  // With 1.4.0 ready and 1.5.0 asked for, 1.4.0 is dropped even if the running download then makes
  // this call fail.
  std::optional<DownloadedUpdate> taken = std::exchange((*f)->ready, std::nullopt);
  if (taken && taken->version == version) return InstallStart(std::move(taken->bytes));
  taken.reset();  // a download of another version is lost
  if ((*f)->downloading) return fail(std::string(kStillDownloadingText));
  (*f)->downloading = true;
  (*f)->discard = false;
  return InstallStart(std::in_place_type<DownloadGuard>, *this);
}

void PendingUpdate::end_update_download() {
  // Must always release the flag, whatever happened before.
  auto f = fields_.lock_ignoring_poison();
  f->downloading = false;
}

Result<bool> PendingUpdate::finish_update_download(std::string version, InstallerBytes bytes) {
  auto f = fields_.lock();
  if (!f) return fail(f.error());
  if ((*f)->discard) {
    (*f)->discard = false;
    return false;
  }
  (*f)->ready = DownloadedUpdate{std::move(version), std::move(bytes)};
  return true;
}

void PendingUpdate::clear() {
  // Clearing only forgets data, so it is safe even after a holder failed.
  auto f = fields_.lock_ignoring_poison();
  f->ready.reset();
  if (f->downloading) f->discard = true;
}

PendingUpdate::Snapshot PendingUpdate::snapshot() {
  auto f = fields_.lock_ignoring_poison();
  Snapshot s;
  if (f->ready) {
    s.ready_version = f->ready->version;
    s.ready_bytes = f->ready->bytes.size();
  }
  s.downloading = f->downloading;
  s.discard = f->discard;
  return s;
}

}  // namespace kel::updates
