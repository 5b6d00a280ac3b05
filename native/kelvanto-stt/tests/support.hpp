#pragma once
// Small file helpers of the speech library's tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace stt_test {

// A file of `size` bytes (sparse: nothing is written), replacing what was there.
inline void make_sized_file(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("cannot size " + path.string());
  ::close(fd);
}

// Moves the file's modification time by `seconds`.
inline void shift_mtime(const std::filesystem::path& path, int seconds) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += seconds;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot touch " + path.string());
}

}  // namespace stt_test
