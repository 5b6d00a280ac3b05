#pragma once
// The downloaded update waiting to be installed, with the flags that keep downloads single-flight
// and let a clear win over a download still running. The lock is held only for these short
// decisions, never across a transfer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelvanto/core/lock.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/updater/installer_file.hpp"

namespace kel::updates {

// The verified installer, kept on disk until it is installed or dropped.
using InstallerBytes = kel::updater::InstallerFile;

struct DownloadedUpdate {
  std::string version;
  InstallerBytes bytes;
};

inline constexpr std::string_view kDownloadInProgressText = "an update download is already in progress";
inline constexpr std::string_view kStillDownloadingText = "the update is still downloading; try again shortly";

class PendingUpdate {
 public:
  static constexpr std::string_view state_name = "PendingUpdate";

  // Owns a running download: ends it (clears `downloading`) exactly once, at the latest when
  // dropped, so a task that stops half-way still releases it.
  class DownloadGuard {
   public:
    explicit DownloadGuard(PendingUpdate& owner) : owner_(&owner) {}
    DownloadGuard(DownloadGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    DownloadGuard& operator=(DownloadGuard&&) = delete;
    DownloadGuard(const DownloadGuard&) = delete;
    ~DownloadGuard() { end(); }
    void end() {
      if (owner_) std::exchange(owner_, nullptr)->end_update_download();
    }

   private:
    PendingUpdate* owner_;
  };

  struct AlreadyDownloaded {};
  using DownloadStart = std::variant<AlreadyDownloaded, DownloadGuard>;
  // The stored installer of that version, or a download the caller must run first.
  using InstallStart = std::variant<InstallerBytes, DownloadGuard>;

  // Nothing to do when that version is ready; refused while a download runs; else started.
  Result<DownloadStart> begin_update_download(std::string_view version);
  // Takes `ready` out in every case; its bytes when it held that version; refused while a
  // download runs; else started.
  Result<InstallStart> begin_update_install(std::string_view version);
  void end_update_download();
  // A finished download's result: stored as ready (answers true), or dropped (false) when it
  // was cleared while running.
  Result<bool> finish_update_download(std::string version, InstallerBytes bytes);
  // Drops the ready update; a running download's result will be dropped too.
  void clear();

  struct Snapshot {
    std::optional<std::string> ready_version;
    std::size_t ready_bytes = 0;
    bool downloading = false;
    bool discard = false;
  };
  Snapshot snapshot();

 private:
  struct Fields {
    std::optional<DownloadedUpdate> ready;
    bool downloading = false;
    bool discard = false;
  };
  kel::PoisonLock<Fields> fields_;
};

}  // namespace kel::updates
