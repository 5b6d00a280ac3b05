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
  std::error_code rename_no_replace(const std::filesystem::path& from,
                                    const std::filesystem::path& to) override {
    return result_of(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
  }
  std::error_code link(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return result_of(::link(from.c_str(), to.c_str()));
  }
  std::error_code remove_file(const std::filesystem::path& path) override {
    return result_of(::unlink(path.c_str()));
  }
  std::error_code make_folder(const std::filesystem::path& path) override {
    return result_of(::mkdir(path.c_str(), 0777));
  }
};

}  // namespace

FileOps& system_file_ops() {
  static SystemFileOps ops;
  return ops;
}

}  // namespace kel::organizer
