#pragma once
// Fetching one release's installer: rebuilt from the cached previous installer and exact byte
// ranges when the manifest names a block map, else (or when that fails) one signed full
// download; the result is written back to the cache for the next update.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvanto/core/http.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/updater/bytes.hpp"
#include "kelvanto/updater/installer_file.hpp"
#include "kelvanto/updater/progress.hpp"
#include "kelvanto/updater/release.hpp"

namespace kel::updater {

inline constexpr std::string_view kFallbackLine = "Kelvanto incremental download unavailable; using a signed full download.";
inline constexpr std::string_view kCacheWriteLine = "Kelvanto could not retain the installer for a future incremental download.";
inline constexpr std::string_view kInvalidRedirectText = "invalid update redirect";
inline constexpr std::uint64_t kMaxBlockMapBytes = 4194304;

// The transfer's progress record with the sender of its events.
struct TransferProgress {
  std::shared_ptr<ProgressRecord> record = std::make_shared<ProgressRecord>();
  std::function<void(const UpdateDownloadProgress&)> send;

  void chunk(std::uint64_t length, std::optional<std::uint64_t> total) { emit(record->chunk(length, total)); }
  void finish() { emit(record->finish()); }
  void incremental(std::uint64_t delta, std::uint64_t total) { emit(record->incremental(delta, total)); }

 private:
  void emit(const UpdateDownloadProgress& p) {
    if (send) send(p);
  }
};

// How the transfer's requests are made.
struct TransferSettings {
  std::optional<std::filesystem::path> cache_path;      // none: no incremental attempt, no write-back
  std::optional<std::string> public_key;                // none: "Update signing key is not configured."
  std::optional<std::string> ca_file;                   // trusted authorities (PEM); none: the system's
  std::string user_agent;                               // of the full download
  std::chrono::milliseconds incremental_limit{600000};  // the whole incremental attempt
  std::chrono::milliseconds request_timeout{60000};     // each request of the incremental path
  std::chrono::milliseconds full_timeout{600000};       // the full download
  // The updater's proxy choice: no proxy at all, else its own proxy address, else (neither set)
  // the HTTP client's default handling, which takes the environment's proxy variables.
  bool no_proxy = false;
  std::optional<std::string> proxy;
  // Where fetched installers are written; empty: the cache's folder, else the temporary folder.
  std::filesystem::path download_dir;
  // Receives the whole lines meant for standard error.
  std::function<void(std::string_view)> note;
};

// A GET of the incremental path: identity encoding, at most four redirects, each to HTTPS,
// within the request time-out and what is left of the attempt's time; the attempt's requests
// share `connections`.
kel::http::Request incremental_request(const TransferSettings& settings, std::string url,
                                       std::chrono::steady_clock::time_point deadline,
                                       std::shared_ptr<kel::http::ConnectionPool> connections = nullptr);

// Applies the updater's proxy choice to a request of the update.
void apply_update_proxy(const TransferSettings& settings, kel::http::Request& request);

// The updater's proxy address as the HTTP client can use it, or the client's message.
Status check_update_proxy(const TransferSettings& settings);

// The HTTP client's message for a failed request; a refused redirect is "invalid update redirect".
std::string request_error_text(const kel::http::Error& error);

// The installer rebuilt in a file of its own from the mapped cache and the fetched ranges, its
// digest and signature checked from the file.
Result<InstallerFile> download_incremental_installer(const TransferSettings& settings, const Release& release,
                                                     const BlockMapReference& block_map, TransferProgress& progress,
                                                     std::chrono::steady_clock::time_point deadline);

// The signed full download: one GET, status 2xx, streamed to a file of its own, then the
// signature (naming the release). Memory stays bounded whatever the installer's size.
Result<InstallerFile> download_full_installer(const TransferSettings& settings, const Release& release,
                                              TransferProgress& progress);

// The installer on disk, verified; kept in the cache (as a second name of the same file).
Result<InstallerFile> update_transfer(const TransferSettings& settings, const Release& release,
                                      TransferProgress& progress);

}  // namespace kel::updater
