#pragma once
// An atomic replace that tells which step failed, for the files whose error sentences name the
// step ("Cannot flush update settings: ..."). The temporary file is ".tmp" and six random
// letters or digits, created exclusively in the target's folder and removed on any failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/result.hpp"

namespace kel {

enum class AtomicStep {
  Prepare,  // creating the temporary file
  Write,    // writing its bytes
  Flush,    // flushing it to the disk
  Persist,  // moving it over the target
};

struct AtomicWriteError {
  AtomicStep step;
  std::string text;  // os_error_text of the failure
  std::filesystem::path temp;  // the temporary path written or last tried; empty before a name was made
};

// The temporary's name: this prefix and six random letters or digits.
inline constexpr std::string_view kAtomicTempPrefix = ".tmp";
inline constexpr int kAtomicTempRandomChars = 6;

// The folder must exist. After a failure the target keeps its old content. A folder the program
// does not own gets a `temp_prefix` of its own, so what a killed write left can be told apart.
inline Result<void, AtomicWriteError> write_file_atomic_steps(const std::filesystem::path& target,
                                                              std::string_view bytes,
                                                              std::string_view temp_prefix = kAtomicTempPrefix) {
  const std::filesystem::path dir = target.parent_path();
  auto created = create_unique_file(dir, temp_prefix, kAtomicTempRandomChars);
  if (!created)
    return tl::unexpected(AtomicWriteError{AtomicStep::Prepare, created.error().text, created.error().path});
  int fd = created->fd;
  const std::filesystem::path temp = created->path;

  auto failed = [&](AtomicStep step, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return tl::unexpected(AtomicWriteError{step, os_error_text(err), temp});
  };
  // A rewrite keeps what the file was: a launcher's execute bit, a private file's 0600, and its
  // owner where the system lets us (only a privileged writer can give a file away).
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    (void)::fchown(fd, old.st_uid, old.st_gid);  // before the mode: a change of owner clears set-id bits
    if (::fchmod(fd, old.st_mode & 07777) != 0) return failed(AtomicStep::Prepare, errno);
  }
  if (int err = write_all_fd(fd, bytes); err != 0) return failed(AtomicStep::Write, err);
  if (::fsync(fd) != 0) return failed(AtomicStep::Flush, errno);
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return failed(AtomicStep::Flush, errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(AtomicStep::Persist, errno);
  // The new name is in place; a failed folder flush only weakens crash safety, so it is not
  // reported as a failed write.
  (void)sync_directory(dir);
  return {};
}

// Removes the temporaries of `dir` that writes killed before their rename left; for a start-up,
// before anything of the run writes there.
inline std::size_t sweep_atomic_write_temporaries(const std::filesystem::path& dir) {
  return sweep_temporaries(dir, kAtomicTempPrefix, kAtomicTempRandomChars);
}

}  // namespace kel
