/*
 * Keeps a downloaded installer on disk under one owner at a time. The writer creates a uniquely
 * named file, takes bytes in sequence or at chosen offsets, and finish() flushes and closes it and
 * hands the path on as an InstallerFile. Whichever object holds a non-empty path unlinks that file
 * when destroyed, so a failed download leaves nothing behind, and a moved-from object holds an
 * empty path. Files left when no destructor ran are cleared by remove_stale_downloads.
 */
#include "kelvanto/updater/installer_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>
#include <utility>

#include "kelvanto/core/fs.hpp"

namespace kel::updater {

InstallerFile::InstallerFile(InstallerFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), size_(other.size_) {}

InstallerFile& InstallerFile::operator=(InstallerFile&& other) noexcept {
  if (this != &other) {
    // The file held so far moves into a local, whose destructor unlinks it at the end of this
    // block. Overwriting path_ directly would leave that file on disk without an owner.
    InstallerFile dropped(std::move(*this));
    path_ = std::exchange(other.path_, {});
    size_ = other.size_;
  }
  return *this;
}

InstallerFile::~InstallerFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<InstallerFileWriter> InstallerFileWriter::create(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec));
  auto created = kel::create_unique_file(folder, kDownloadPrefix, 6);
  if (!created) return fail(created.error().text);
  return InstallerFileWriter(created->fd, created->path);
}

// The source is left with -1 and an empty path, which makes its destructor neither close nor
// unlink what now belongs here.
InstallerFileWriter::InstallerFileWriter(InstallerFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})), written_(other.written_) {}

InstallerFileWriter::~InstallerFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status InstallerFileWriter::write(std::string_view piece) {
  if (int err = kel::write_all_fd(fd_, piece); err != 0) return fail(os_error_text(err));
  written_ += piece.size();
  return ok();
}

Status InstallerFileWriter::write_at(std::uint64_t offset, std::string_view piece) {
  for (std::size_t done = 0; done < piece.size();) {
    // pwrite may take only part of the piece, so the loop resumes at offset + done. It does not
    // move the file position that write() relies on.
    const ssize_t n = ::pwrite(fd_, piece.data() + done, piece.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    done += static_cast<std::size_t>(n);
  }
  // The furthest end reached, not a sum: 100 bytes at 900 and then 100 at 0 leave 1000.
  written_ = std::max<std::uint64_t>(written_, offset + piece.size());
  return ok();
}

Status InstallerFileWriter::copy_at(int source, std::uint64_t from, std::uint64_t to, std::uint64_t length) {
  auto in = static_cast<off_t>(from);
  auto out = static_cast<off_t>(to);
  std::uint64_t left = length;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(source, &in, fd_, &out, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return fail("the cached installer ended early");
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return fail(os_error_text(errno));
    // Not between these files: through a buffer instead.
    std::vector<char> buffer(1 << 20);
    // The kernel has advanced in and out by what it already copied, so the buffered loop continues
    // from there.
    while (left > 0) {
      const ssize_t r = ::pread(source, buffer.data(), std::min<std::uint64_t>(left, buffer.size()), in);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(os_error_text(errno));
      if (r == 0) return fail("the cached installer ended early");
      if (auto w = write_at(static_cast<std::uint64_t>(out), std::string_view(buffer.data(), static_cast<std::size_t>(r))); !w)
        return w;
      in += r;
      out += r;
      left -= static_cast<std::uint64_t>(r);
    }
  }
  written_ = std::max<std::uint64_t>(written_, to + length);
  return ok();
}

Result<InstallerFile> InstallerFileWriter::finish() {
  // The first error is kept, and the descriptor is closed even when the flush failed. On failure
  // path_ stays set, so the destructor removes the file.
  int err = ::fsync(fd_) == 0 ? 0 : errno;
  if (::close(std::exchange(fd_, -1)) != 0 && err == 0) err = errno;
  if (err != 0) return fail(os_error_text(err));
  return InstallerFile(std::exchange(path_, {}), written_);
}

Result<InstallerFile> write_installer_file(const std::filesystem::path& folder, ByteView bytes) {
  auto writer = InstallerFileWriter::create(folder);
  if (!writer) return tl::unexpected(writer.error());
  if (auto w = writer->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); !w)
    return tl::unexpected(w.error());
  return writer->finish();
}

void remove_stale_downloads(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    // The 6 matches the one create() passes to create_unique_file; the two have to change
    // together.
    if (name.starts_with(kDownloadPrefix) && name.size() == kDownloadPrefix.size() + 6 && it->is_regular_file(ignored))
      std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace kel::updater
