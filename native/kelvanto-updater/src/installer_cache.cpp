#include "kelvanto/updater/installer_cache.hpp"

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
  if (size < 1 || size > kMaxCacheSize) return fail("no reusable installer cache");

  // The file may change after the check above: the limited read notices growth.
  auto bytes = kel::read_file_bytes(path, kMaxCacheSize);
  if (!bytes) return fail(bytes.error().too_large ? "cached installer exceeds size limit" : bytes.error().text);
  return std::move(*bytes);
}

Status write_installer_cache(const std::filesystem::path& path, ByteView installer) {
  if (installer.size() > kMaxCacheSize) return fail("installer exceeds cache size limit");
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return fail("update cache has no parent");
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(os_error_text(ec));
  auto written = kel::write_file_atomic_steps(
      path, std::string_view(reinterpret_cast<const char*>(installer.data()), installer.size()));
  if (!written) {
    if (written.error().step == kel::AtomicStep::Persist)
      return fail("failed to persist temporary file: " + written.error().text);
    return fail(written.error().text);
  }
  return {};
}

}  // namespace kel::updater
