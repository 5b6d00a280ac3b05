#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/result.hpp"

namespace kel {

// "No such file or directory (os error 2)": the system's text with its number, the form every
// error sentence that quotes an operating-system failure uses.
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

// Writes `bytes` to a temporary file in the target's folder, flushes it, renames it over the
// target and flushes the folder, so a reader sees the old file or the new one, never a part.
// The folder must exist. On failure the target is untouched and the temporary file removed.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// A new file created exclusively in `dir` (mode 0666 less the umask), named `prefix` followed
// by `random_chars` random letters and digits; a name already taken is retried with fresh ones.
// The error is os_error_text of the failure and the path last tried (empty before any).
struct CreatedFile {
  int fd = -1;
  std::filesystem::path path;
};
struct CreateFileError {
  std::string text;
  std::filesystem::path path;
};
Result<CreatedFile, CreateFileError> create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                                                        int random_chars);

// A file with no name yet in `dir` (O_TMPFILE), so a writer killed before it is named leaves
// nothing behind. The error is the errno; EOPNOTSUPP, EISDIR or EINVAL mean the file system
// (or kernel) has no unnamed files.
Result<int, int> create_unnamed_file(const std::filesystem::path& dir);
bool unnamed_files_unsupported(int err);
// Gives an unnamed file a fresh name in `dir`: `prefix` and `random_chars` random letters and
// digits. The error is os_error_text and the path last tried.
Result<std::filesystem::path, CreateFileError> name_unnamed_file(int fd, const std::filesystem::path& dir,
                                                                 std::string_view prefix, int random_chars);

// Removes the regular files of `dir` named `prefix` and exactly `random_chars` letters or
// digits: temporaries a killed writer left. With `untouched_for`, only those last written at
// least that long ago, so a writer still at work keeps its own; one `keep` answers true for
// stays whatever its age. Answers how many went; a missing folder is none.
std::size_t sweep_temporaries(const std::filesystem::path& dir, std::string_view prefix, int random_chars,
                              std::chrono::seconds untouched_for = std::chrono::seconds(0),
                              const std::function<bool(const std::filesystem::path&)>& keep = {});

// Writes all of `bytes` to an open descriptor, retrying after interrupts; 0 or the errno.
int write_all_fd(int fd, std::string_view bytes);

// Reads a whole file; the error is os_error_text of the failure.
Result<std::string> read_file(const std::filesystem::path& path);

// Why a limited read failed: the file holds more than the limit (it may have grown while being
// read), or the system refused (`text` is os_error_text).
struct LimitedReadError {
  bool too_large = false;
  std::string text;
};

// Reads a whole file of at most `max_bytes` bytes, reading one byte past the limit to notice a
// file that grew, so no more than max_bytes + 1 bytes are ever held.
Result<std::vector<std::uint8_t>, LimitedReadError> read_file_bytes(const std::filesystem::path& path,
                                                                     std::size_t max_bytes);

// fsync of a folder, so that a rename or a new entry in it survives a crash.
Status sync_directory(const std::filesystem::path& dir);

}  // namespace kel
