/*
 * Carries out each FileOps change as one system call on a name inside an open folder, and hands
 * back errno as a generic error code that callers can compare with std::errc.
 */
#include "file_ops.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::organizer {

namespace {

std::error_code result_of(int rc) {
  return rc == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
}

class SystemFileOps final : public FileOps {
 public:
  std::error_code rename_no_replace(const Place& from, const Place& to) override {
    // An existing target gives EEXIST; EINVAL or ENOSYS sends move_no_clobber to its
    // link-and-remove path.
    return result_of(::renameat2(from.folder, from.name, to.folder, to.name, RENAME_NOREPLACE));
  }
  std::error_code link(const Place& from, const Place& to) override {
    return result_of(::linkat(from.folder, from.name, to.folder, to.name, 0));
  }
  std::error_code remove_file(const Place& place) override {
    return result_of(::unlinkat(place.folder, place.name, 0));
  }
  std::error_code make_folder(const Place& place) override {
    return result_of(::mkdirat(place.folder, place.name, 0777));
  }
  std::error_code remove_empty_folder(const Place& place) override {
    // AT_REMOVEDIR makes this act as rmdir, which refuses a folder that still holds anything.
    return result_of(::unlinkat(place.folder, place.name, AT_REMOVEDIR));
  }
};

}  // namespace

FileOps& system_file_ops() {
  static SystemFileOps ops;
  return ops;
}

}  // namespace kel::organizer
