#pragma once
// A fetched installer kept on disk rather than in memory: a file of its own, flushed, removed
// when its owner lets go of it. The full download streams into one; the installer cache is made
// a second name of the same file.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "kelvanto/core/result.hpp"
#include "kelvanto/updater/bytes.hpp"

namespace kel::updater {

class InstallerFile {
 public:
  InstallerFile() = default;
  InstallerFile(std::filesystem::path path, std::uint64_t size) : path_(std::move(path)), size_(size) {}
  InstallerFile(InstallerFile&& other) noexcept;
  InstallerFile& operator=(InstallerFile&& other) noexcept;
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;
  ~InstallerFile();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  explicit operator bool() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
};

// Fetched installers are named ".download-" and six random letters or digits.
inline constexpr std::string_view kDownloadPrefix = ".download-";

// Writes an installer in pieces into a new file in `folder` (created exclusively); finish()
// flushes it to disk. Dropped unfinished, the file goes.
class InstallerFileWriter {
 public:
  static Result<InstallerFileWriter> create(const std::filesystem::path& folder);
  InstallerFileWriter(InstallerFileWriter&& other) noexcept;
  InstallerFileWriter& operator=(InstallerFileWriter&&) = delete;
  ~InstallerFileWriter();

  Status write(std::string_view piece);
  // Writes at `offset`, for an installer put together out of order; the size is the end of the
  // furthest piece.
  Status write_at(std::uint64_t offset, std::string_view piece);
  // Copies `length` bytes at `from` of the open file `source` to `to`, inside the kernel where
  // the file system allows it (no pass through this program's memory).
  Status copy_at(int source, std::uint64_t from, std::uint64_t to, std::uint64_t length);
  Result<InstallerFile> finish();
  std::uint64_t written() const { return written_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  InstallerFileWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;  // removed unless finished
  std::uint64_t written_ = 0;
};

Result<InstallerFile> write_installer_file(const std::filesystem::path& folder, ByteView bytes);

// Removes the fetched installers a previous run of the program left in `folder` (it ended while
// downloading, or with an update downloaded). Only at start, before any download of this run.
void remove_stale_downloads(const std::filesystem::path& folder);

}  // namespace kel::updater
