#pragma once
// Every change the organizer makes on disk goes through FileOps, so tests can make one chosen
// operation fail and watch the rollback. Reads (metadata, listings) go straight to the system.
#include <fcntl.h>
#include <filesystem>
#include <system_error>

namespace kel::organizer {

// One entry for a FileOps call: `name` inside the open folder `folder` (a handle that only
// locates, O_PATH is enough), or a whole path when `folder` is AT_FDCWD. `path` is the whole
// path it stands for, which errors and tests name. A run over many files keeps its folders open
// so that the kernel walks one name per call instead of the whole path.
struct Place {
  int folder = AT_FDCWD;
  const char* name = "";
  const std::filesystem::path* path = nullptr;

  Place(int folder_handle, const char* entry_name, const std::filesystem::path& whole)
      : folder(folder_handle), name(entry_name), path(&whole) {}
  // A path alone, for callers that hold no folder open.
  Place(const std::filesystem::path& whole)
      : name(whole.c_str()), path(&whole) {}
};

class FileOps {
 public:
  virtual ~FileOps() = default;
  // Renames `from` to `to` only if nothing exists at `to` (never replaces). A file system that
  // cannot do this answers std::errc::invalid_argument or function_not_supported.
  virtual std::error_code rename_no_replace(const Place& from, const Place& to) = 0;
  // A hard link; fails when anything exists at `to`.
  virtual std::error_code link(const Place& from, const Place& to) = 0;
  virtual std::error_code remove_file(const Place& place) = 0;
  // Creates one folder (not its parents).
  virtual std::error_code make_folder(const Place& place) = 0;
  // Removes one folder, only when it is empty (and a folder, not a link to one).
  virtual std::error_code remove_empty_folder(const Place& place) = 0;
};

// The real file system.
FileOps& system_file_ops();

}  // namespace kel::organizer
