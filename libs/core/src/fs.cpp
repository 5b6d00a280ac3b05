#include "kelvanto/core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/random.hpp"

namespace kel {

std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

int write_all_fd(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

Status sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(err));
  return {};
}

Result<CreatedFile, CreateFileError> create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                                                        int random_chars) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::filesystem::path path;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::vector<std::uint8_t> salt(std::size_t(random_chars > 0 ? random_chars : 0));
    if (auto r = random_bytes(salt); !r) return tl::unexpected(CreateFileError{r.error(), path});
    std::string name(prefix);
    for (auto b : salt) name += kAlphabet[b % kAlphabet.size()];
    path = dir / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return CreatedFile{fd, std::move(path)};
    if (errno != EEXIST) return tl::unexpected(CreateFileError{os_error_text(errno), path});
  }
  return tl::unexpected(CreateFileError{os_error_text(EEXIST), path});
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  auto written = write_file_atomic_steps(target, bytes);
  if (!written) return fail(written.error().text);
  return {};
}

Status write_file_in_place(const std::filesystem::path& target, std::string_view bytes) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  Status status = {};
  if (int err = write_all_fd(fd, bytes); err != 0) status = fail(os_error_text(err));
  if (::close(fd) != 0 && status) status = fail(os_error_text(errno));
  return status;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(os_error_text(EISDIR));
  }
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace kel
