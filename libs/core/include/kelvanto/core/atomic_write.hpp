#pragma once
// An atomic replace that tells which step failed, for the files whose error sentences name the
// step ("Cannot flush update settings: ..."). The temporary file is ".tmp" and six random
// letters or digits, created exclusively in the target's folder and removed on any failure.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/random.hpp"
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

// The folder must exist. After a failure the target keeps its old content.
inline Result<void, AtomicWriteError> write_file_atomic_steps(const std::filesystem::path& target,
                                                              std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::filesystem::path dir = target.parent_path();
  std::filesystem::path temp;
  int fd = -1;
  // A clash of names is retried with fresh ones; anything else ends the write.
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    std::array<std::uint8_t, 6> salt{};
    if (auto r = random_bytes(salt); !r) return tl::unexpected(AtomicWriteError{AtomicStep::Prepare, r.error(), {}});
    std::string name = ".tmp";
    for (auto b : salt) name += kAlphabet[b % kAlphabet.size()];
    temp = dir / name;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST)
      return tl::unexpected(AtomicWriteError{AtomicStep::Prepare, os_error_text(errno), temp});
  }
  if (fd < 0) return tl::unexpected(AtomicWriteError{AtomicStep::Prepare, os_error_text(EEXIST), temp});

  auto failed = [&](AtomicStep step, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return tl::unexpected(AtomicWriteError{step, os_error_text(err), temp});
  };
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

}  // namespace kel
