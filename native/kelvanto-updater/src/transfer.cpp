/*
 * Fetches a release's installer into a file and returns it only once its signature has been
 * verified. If a cached installer and a block map are available, the new file is rebuilt from
 * reused runs and fetched ranges; if that fails, the whole installer is downloaded instead. Both
 * ways write through an InstallerFileWriter, so an early return also removes the partial file. The
 * incremental attempt shares one deadline and one connection pool between its requests, and a
 * finished installer is offered to the cache for the next update.
 */
#include "kelvanto/updater/transfer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <system_error>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/updater/block_map.hpp"
#include "kelvanto/updater/digest.hpp"
#include "kelvanto/updater/installer_cache.hpp"
#include "kelvanto/updater/plan.hpp"

namespace kel::updater {

namespace {

constexpr std::string_view kNoKeyText = "Update signing key is not configured.";
constexpr std::string_view kInexactRangeText = "server does not support exact update byte ranges";

void write_note(const TransferSettings& settings, std::string_view line) {
  if (settings.note) {
    settings.note(line);
  } else {
    // The view need not end in a null byte, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
  }
}

ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Printable ASCII or tab only.
bool printable(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// No request of the attempt starts once its time is up.
Status time_left(std::chrono::steady_clock::time_point deadline) {
  // Checked before a request is built, because incremental_request would still grant 1 ms to one
  // whose time has run out.
  if (std::chrono::steady_clock::now() >= deadline) return fail("the incremental download ran out of time");
  return ok();
}

}  // namespace

kel::http::Request incremental_request(const TransferSettings& settings, std::string url,
                                       std::chrono::steady_clock::time_point deadline,
                                       std::shared_ptr<kel::http::ConnectionPool> connections) {
  // Each request gets the shorter of its own time-out and what remains of the whole attempt.
  kel::http::Request r;
  r.url = std::move(url);
  // Ranges, lengths and digests all refer to the installer's plain bytes, so a compressed answer
  // would not fit them.
  r.headers = {{"Accept-Encoding", "identity"}};
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // With 250 ms left and a time-out of 30 s the request gets 250 ms; a deadline already past gives
  // 1 ms instead of a negative value. request_timeout must be at least 1 ms, as std::clamp needs
  // its bounds in order.
  r.total_timeout = std::clamp(left, std::chrono::milliseconds(1), settings.request_timeout);
  r.max_redirects = 4;
  r.https_only = true;
  r.ca_file = settings.ca_file;
  apply_update_proxy(settings, r);
  r.connections = std::move(connections);
  return r;
}

// no_proxy takes precedence over a configured address, which is then not passed on at all.
void apply_update_proxy(const TransferSettings& settings, kel::http::Request& request) {
  request.use_proxy = !settings.no_proxy;
  if (!settings.no_proxy) request.proxy = settings.proxy;
}

Status check_update_proxy(const TransferSettings& settings) {
  // With proxies switched off or no address set there is nothing to check, so a malformed address
  // is ignored when no_proxy is set.
  if (settings.no_proxy || !settings.proxy) return ok();
  // The forms the client takes: an absolute address of a proxy scheme, host and optional port.
  auto parsed = kel::url::parse(*settings.proxy);
  constexpr std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (!parsed || !parsed->host || parsed->host->empty() ||
      std::find(std::begin(kSchemes), std::end(kSchemes), parsed->scheme) == std::end(kSchemes))
    return fail("builder error: invalid proxy address " + *settings.proxy);
  return ok();
}

std::string request_error_text(const kel::http::Error& error) {
  if (error.kind == kel::http::ErrorKind::Redirect) return std::string(kInvalidRedirectText);
  // The range check raises TooLarge with an empty message and relies on the wording given here.
  if (error.kind == kel::http::ErrorKind::TooLarge) return "update response exceeds expected size";
  if (error.kind == kel::http::ErrorKind::Refused) return error.message;
  return error.message;
}

namespace {

// An explicit folder comes first, then the cache's own folder, then the system's temporary one.
// Next to the cache the new file normally shares its file system, which makes it more likely that
// copy_at can leave the copying to the kernel.
std::filesystem::path download_folder(const TransferSettings& settings) {
  if (!settings.download_dir.empty()) return settings.download_dir;
  if (settings.cache_path && settings.cache_path->has_parent_path()) return settings.cache_path->parent_path();
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec);
}

// The cached installer, mapped rather than read: its pages are the file's own, shared with the
// system's cache, and nothing of it is copied into the program's memory.
class MappedCache {
 public:
  static Result<MappedCache> open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    // Saved at once, since close() below may overwrite errno.
    const int err = errno;
    // The limits are applied to the opened file, because the one at this path may have changed
    // since the caller looked. An empty file must go too, as mmap refuses a length of zero.
    if (!stated || static_cast<std::uint64_t>(st.st_size) > kMaxCacheSize || st.st_size == 0) {
      ::close(fd);
      if (!stated) return fail(os_error_text(err));
      return fail(st.st_size == 0 ? "no reusable installer cache" : "cached installer exceeds size limit");
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    const int map_err = errno;
    if (data == MAP_FAILED) {
      ::close(fd);
      return fail(os_error_text(map_err));
    }
    ::madvise(data, size, MADV_SEQUENTIAL);
    // The mapping would survive closing the descriptor, but it is kept open because copy_at reads
    // the reused runs through it.
    return MappedCache(fd, data, size);
  }
  // The source gives up both the descriptor and the mapping, so only one object releases them.
  MappedCache(MappedCache&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), data_(std::exchange(o.data_, nullptr)), size_(o.size_) {}
  MappedCache& operator=(MappedCache&&) = delete;
  ~MappedCache() {
    if (data_) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  ByteView bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }
  int fd() const { return fd_; }

 private:
  MappedCache(int fd, void* data, std::size_t size) : fd_(fd), data_(data), size_(size) {}
  int fd_;
  void* data_;
  std::size_t size_;
};

}  // namespace

Result<InstallerFile> download_incremental_installer(const TransferSettings& settings, const Release& release,
                                                     const BlockMapReference& reference, TransferProgress& progress,
                                                     std::chrono::steady_clock::time_point deadline) {
  // cache_path and public_key are dereferenced here without a test; update_transfer makes sure
  // both are set before calling.
  const auto& cache = *settings.cache_path;
  std::error_code ec;
  auto status = std::filesystem::status(cache, ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  auto size = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(cache, ec) : 0;
  if (ec || size == 0 || size > kMaxCacheSize) return fail("no reusable installer cache");

  auto cached = MappedCache::open(cache);
  if (!cached) return tl::unexpected(cached.error());
  // The old installer is chunked and hashed while the block map is on its way.
  auto index = std::async(std::launch::async, [&cached] { return index_cached_chunks(cached->bytes()); });

  if (auto left = time_left(deadline); !left) return tl::unexpected(left.error());
  // The block map and the ranges usually come from one server: one connection serves them all.
  auto connections = std::make_shared<kel::http::ConnectionPool>();
  auto map_request = incremental_request(settings, reference.url, deadline, connections);
  map_request.max_body_bytes = kMaxBlockMapBytes;
  auto map_response = kel::http::send(map_request);
  if (!map_response) return fail(request_error_text(map_response.error()));
  if (map_response->status >= 400 && map_response->status <= 599)
    return fail("HTTP status client error or server error (" + std::to_string(map_response->status) + ") for url (" +
                reference.url + ")");
  // The map is compared with the manifest's digest before it is parsed, so altered or cut-off
  // bodies and unexpected pages never reach the parser.
  if (sha256_hex(as_bytes(map_response->body)) != reference.sha256) return fail("update block map digest mismatch");
  auto map = parse_block_map(map_response->body);
  if (!map) return tl::unexpected(map.error());

  // The new installer is put together in a file: reused runs straight from the mapped cache,
  // fetched ranges as they arrive. Memory holds the block map and the plan, nothing of either
  // installer.
  auto writer = InstallerFileWriter::create(download_folder(settings));
  if (!writer) return tl::unexpected(writer.error());
  ReconstructionSteps plan;
  {
    // Waits here for the indexing to finish if the block map arrived first.
    auto steps = plan_reconstruction_steps(*map, index.get());
    if (!steps) return tl::unexpected(steps.error());
    plan = std::move(*steps);
    // Reused runs are placed before anything is fetched. The offsets are absolute, so the gaps
    // between them can be filled afterwards in any order.
    for (const auto& run : plan.reused)
      if (auto w = writer->copy_at(cached->fd(), run.from, run.to, run.length); !w) return tl::unexpected(w.error());
  }

  // Announces the total before the first range. It counts only the bytes to fetch, so reused data
  // does not appear in the progress.
  progress.incremental(0, plan.missing_bytes);
  const std::string url = release.download_url.href();
  for (const auto& range : plan.ranges) {
    if (auto left = time_left(deadline); !left) return tl::unexpected(left.error());
    const std::uint64_t length = range.end - range.start;
    auto request = incremental_request(settings, url, deadline, connections);
    // range.end is exclusive while HTTP counts the last byte in: start 0 and end 4096 ask for
    // "bytes=0-4095".
    request.headers.emplace_back("Range", "bytes=" + std::to_string(range.start) + "-" + std::to_string(range.end - 1));
    // The total after the slash must match too: for a map size of 10000 the answer has to read
    // "bytes 0-4095/10000". A file of another length at the same URL is refused this way.
    const std::string expected_range =
        "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end - 1) + "/" + std::to_string(map->size);
    // The head is judged before any of the body is read: a 200 carrying the whole file is not
    // read, nor a body announced longer than the range.
    request.check_head = [&expected_range, length](const kel::http::Response& head) -> std::optional<kel::http::Error> {
      auto content_range = head.header("Content-Range");
      auto encoding = head.header("Content-Encoding");
      if (head.status != 206 || !content_range || !printable(*content_range) || *content_range != expected_range ||
          (encoding && *encoding != "identity"))
        return kel::http::Error{kel::http::ErrorKind::Refused, std::string(kInexactRangeText), true};
      if (auto announced = head.content_length(); announced && *announced > length)
        return kel::http::Error{kel::http::ErrorKind::TooLarge, "", true};
      return std::nullopt;
    };
    std::uint64_t received = 0;
    std::optional<std::string> write_error;
    request.on_body = [&](std::string_view piece) {
      // received never exceeds length, so the subtraction cannot wrap. The limit is needed even
      // after the check of the head, since a response may announce no length, and surplus bytes
      // would overwrite the part that follows the range.
      if (piece.size() > length - received) {
        write_error = "update response exceeds expected size";
        return false;
      }
      if (auto w = writer->write_at(range.start + received, piece); !w) {
        write_error = w.error();
        return false;
      }
      received += piece.size();
      return true;
    };
    auto response = kel::http::send(request);
    // Looked at before the response, because a callback that returns false stops the transfer and
    // the reason it stored is the more exact one.
    if (write_error) return fail(*write_error);
    if (!response) return fail(request_error_text(response.error()));
    // A body that ends early would leave a gap in the file, so the range must be complete before
    // it is counted as progress.
    if (received != length) return fail("truncated update range");
    progress.incremental(length, plan.missing_bytes);
  }
  // A quick test of length only. written() is the furthest end reached, so a reused last block
  // satisfies it by itself; the digest below decides whether the content is right.
  if (writer->written() != map->size) return fail("reconstructed installer digest mismatch");

  // The digest and the signature's own hash each read the whole installer, side by side, while
  // the file is flushed to disk.
  const std::filesystem::path path = writer->path();  // finish() lets go of the writer's own
  auto digest = std::async(std::launch::async, [&path] { return sha256_file_hex(path); });
  auto verified = std::async(std::launch::async, [&] {
    return verify_release_signature_file(path, release.signature, *settings.public_key, release);
  });
  auto file = writer->finish();
  // Both results are collected before any return. The tasks open the file by its path, and
  // returning sooner would destroy the InstallerFile and unlink it while they might still need it.
  auto digest_hex = digest.get();
  auto signature = verified.get();
  if (!file) return tl::unexpected(file.error());
  if (!digest_hex) return tl::unexpected(digest_hex.error());
  if (*digest_hex != map->sha256) return fail("reconstructed installer digest mismatch");
  if (!signature) return tl::unexpected(signature.error());
  return std::move(*file);
}

Result<InstallerFile> download_full_installer(const TransferSettings& settings, const Release& release,
                                              TransferProgress& progress) {
  // Tested first, so no installer is downloaded that could not be verified afterwards.
  if (!settings.public_key) return fail(std::string(kNoKeyText));
  auto writer = InstallerFileWriter::create(download_folder(settings));
  if (!writer) return tl::unexpected(writer.error());
  kel::http::Request request;
  request.url = release.download_url.href();
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", settings.user_agent}};
  request.total_timeout = settings.full_timeout;
  request.max_redirects = 4;
  request.https_only = true;
  request.ca_file = settings.ca_file;
  apply_update_proxy(settings, request);
  std::optional<std::uint64_t> announced;
  std::optional<std::string> write_error;
  // Only records the announced length for the progress reports and refuses nothing. It stays empty
  // when the server gives none, and the total is then unknown.
  request.check_head = [&announced](const kel::http::Response& head) -> std::optional<kel::http::Error> {
    announced = head.content_length();
    return std::nullopt;
  };
  // The body goes to the file piece by piece: nothing of it is held in memory.
  request.on_body = [&](std::string_view piece) {
    // The limit is applied to the bytes received, so it holds whatever length was announced, and
    // the piece that would cross it is not written.
    if (writer->written() + piece.size() > kMaxInstallerSize) {
      write_error = "update response exceeds expected size";
      return false;
    }
    if (auto w = writer->write(piece); !w) {
      write_error = w.error();
      return false;
    }
    progress.chunk(piece.size(), announced);
    return true;
  };
  auto response = kel::http::send(request);
  if (write_error) return fail(*write_error);
  if (!response) return fail(request_error_text(response.error()));
  // The status is judged once the transfer is over. The body of an error answer has gone to the
  // file by then, and the writer's destructor removes it.
  if (response->status < 200 || response->status > 299)
    return fail("Download request failed with status: " + std::to_string(response->status));
  progress.finish();
  // The signature is checked while the file is flushed to disk.
  const std::filesystem::path path = writer->path();  // finish() lets go of the writer's own
  auto verified = std::async(std::launch::async, [&] {
    return verify_release_signature_file(path, release.signature, *settings.public_key, release);
  });
  auto file = writer->finish();
  // Waited for before the flush result is examined, because an early return would unlink the file
  // while the task may still be reading it.
  auto signature = verified.get();
  if (!file) return tl::unexpected(file.error());
  if (!signature) return tl::unexpected(signature.error());
  return std::move(*file);
}

// The caller owns the returned file, which is deleted with the InstallerFile, so that object has
// to live until the installer is no longer needed.
Result<InstallerFile> update_transfer(const TransferSettings& settings, const Release& release,
                                      TransferProgress& progress) {
  if (release.download_url.scheme != "https") return fail("Update downloads require HTTPS.");
  InstallerFile installer;
  auto reference = find_block_map_reference(release);
  std::error_code ec;
  const auto map_url = reference ? kel::url::parse(reference->url) : std::nullopt;
  // The attempt needs a cache path that exists and is no folder, and a block map at an HTTPS
  // address. If any of these is missing, the full download runs without a note, as nothing has
  // failed.
  const bool incremental = settings.cache_path && map_url && map_url->scheme == "https" &&
                           std::filesystem::exists(*settings.cache_path, ec) &&
                           !std::filesystem::is_directory(*settings.cache_path, ec);
  if (incremental) {
    // A bad proxy address or a missing key ends the update instead of falling back.
    if (auto proxy = check_update_proxy(settings); !proxy) return tl::unexpected(proxy.error());
    if (!settings.public_key) return fail(std::string(kNoKeyText));
    // One deadline covers the block map and all ranges, so a slow incremental attempt can hold up
    // the full download only for a limited time.
    auto deadline = std::chrono::steady_clock::now() + settings.incremental_limit;
    auto rebuilt = download_incremental_installer(settings, release, *reference, progress, deadline);
    if (rebuilt) {
      progress.finish();
      installer = std::move(*rebuilt);
    } else {
      // A failed rebuild is not an error of the update: installer stays empty, and the full
      // download below takes over.
      write_note(settings, kFallbackLine);
    }
  }
  if (!installer) {
    // Resets the count and total, so bytes from an abandoned incremental attempt are not added to
    // the full download.
    progress.chunk(0, 0);
    auto full = download_full_installer(settings, release, progress);
    if (!full) return tl::unexpected(full.error());
    installer = std::move(*full);
  }
  if (settings.cache_path) {
    // The verified installer is usable even if it could not be cached, so a failure here only
    // leaves a note.
    if (!retain_installer_file(*settings.cache_path, installer)) write_note(settings, kCacheWriteLine);
  }
  return installer;
}

}  // namespace kel::updater
