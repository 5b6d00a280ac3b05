#pragma once
// Every change the organizer makes on disk goes through FileOps, so tests can make one chosen
// operation fail and watch the rollback. Reads (metadata, listings) go straight to the system.
#include <filesystem>
#include <system_error>

namespace kel::organizer {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // Renames `from` to `to` only if nothing exists at `to` (never replaces). A file system that
  // cannot do this answers std::errc::invalid_argument or function_not_supported.
  virtual std::error_code rename_no_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to) = 0;
  // A hard link; fails when anything exists at `to`.
  virtual std::error_code link(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual std::error_code remove_file(const std::filesystem::path& path) = 0;
  // Creates one folder (not its parents).
  virtual std::error_code make_folder(const std::filesystem::path& path) = 0;
};

// The real file system.
FileOps& system_file_ops();

}  // namespace kel::organizer
