/*
 * Locates, reads and replaces the single cached installer. Both ways of storing it, from memory or
 * from a file on disk, apply the size limit that reading applies, so neither leaves a cache too
 * large to be read back. Both also create the cache's folder first.
 */
#include "kelvanto/updater/installer_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/fs.hpp"

namespace kel::updater {

std::optional<std::filesystem::path> local_data_dir() {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path update_cache_file(const std::filesystem::path& local_data) {
  return local_data / kAppIdentifier / "updater" / "bundle";
}

Result<Bytes> read_installer_cache(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);  // follows links
  if (ec) return fail(os_error_text(ec));
  if (!std::filesystem::is_regular_file(status)) return fail("no reusable installer cache");
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(os_error_text(ec));
  // Sizes from 1 to 1073741824 bytes inclusive pass; an empty file holds nothing to reuse.
  if (size < 1 || size > kMaxCacheSize) return fail("no reusable installer cache");

  // The file may change after the check above: the limited read notices growth.
  auto bytes = kel::read_file_bytes(path, kMaxCacheSize);
  if (!bytes) return fail(bytes.error().too_large ? "cached installer exceeds size limit" : bytes.error().text);
  return std::move(*bytes);
}

Status write_installer_cache(const std::filesystem::path& path, ByteView installer) {
  if (installer.size() > kMaxCacheSize) return fail("installer exceeds cache size limit");
  const std::filesystem::path parent = path.parent_path();
  // A bare file name such as "bundle" has an empty parent path, which leaves no folder to create.
  if (parent.empty()) return fail("update cache has no parent");
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(os_error_text(ec));
  auto written = kel::write_file_atomic_steps(
      path, std::string_view(reinterpret_cast<const char*>(installer.data()), installer.size()));
  if (!written) {
    // A failure at the replacing step gets the same prefix as a failed rename in
    // retain_installer_file.
    if (written.error().step == kel::AtomicStep::Persist)
      return fail("failed to persist temporary file: " + written.error().text);
    return fail(written.error().text);
  }
  return {};
}

Status retain_installer_file(const std::filesystem::path& path, const InstallerFile& installer) {
  if (installer.size() > kMaxCacheSize) return fail("installer exceeds cache size limit");
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return fail("update cache has no parent");
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(os_error_text(ec));
  // A fresh name beside the cache, then moved over it in one step.
  auto created = kel::create_unique_file(parent, ".tmp", 6);
  if (!created) return fail(created.error().text);
  ::close(created->fd);
  const std::filesystem::path temp = created->path;
  // Removal has an error code of its own, so the failure reported is the one that led here.
  auto drop = [&](std::string text) -> Status {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(std::move(text));
  };
  // Only the unique name is wanted: link refuses a name that exists, so the empty placeholder has
  // to go first.
  std::filesystem::remove(temp, ec);
  // After a link both names share one file: removing the installer's own name leaves the cache
  // whole, but writing in place through either name would change both.
  if (::link(installer.path().c_str(), temp.c_str()) != 0) {
    std::filesystem::copy_file(installer.path(), temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return drop(os_error_text(ec));
    // The copy is new data and must reach the disk before the rename, or a crash could leave the
    // cache's name on incomplete content. A linked installer was already flushed by its writer.
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) return drop(os_error_text(errno));
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) return drop("failed to persist temporary file: " + os_error_text(ec));
  // The new cache is in place by now, so a failed directory flush is not reported as a failure to
  // store it.
  [[maybe_unused]] auto synced = kel::sync_directory(parent);
  return {};
}

}  // namespace kel::updater
