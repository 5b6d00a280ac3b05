/*
 * Wraps POSIX file calls so that failures come back as values, either a raw errno or a sentence
 * from os_error_text. Temporary files come about in two ways that share one name generator:
 * created under a random name at once, or created nameless and linked into a folder later. The
 * sweep recognises leftovers by the same name shape, so prefix, length and alphabet must agree
 * between creation and sweeping. Both whole-file readers run on one bounded read loop. No state is
 * kept between calls.
 */
#include "kelvanto/core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/random.hpp"

namespace kel {

namespace {
// The letters and digits of temporary names.
constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
}  // namespace

std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // Values in these two categories are errno numbers here, so they get the numbered form; another
  // category's numbers mean something else and keep its own message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

// Answers 0 or the errno of the failed write. On failure part of the bytes may already be written,
// and the descriptor stays open for the caller.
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

// Flushes the folder's entries, which syncing a file inside it does not cover. An empty path means
// the current folder.
Status sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  int rc = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(err));
  return {};
}

namespace {

// Makes `dir`/`prefix`+random characters with `make` (0 or an errno), with fresh names while
// the name is taken.
template <class Make>
Result<std::filesystem::path, CreateFileError> make_unique_name(const std::filesystem::path& dir,
                                                                 std::string_view prefix, int random_chars, Make make) {
  std::filesystem::path path;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::vector<std::uint8_t> salt(std::size_t(random_chars > 0 ? random_chars : 0));
    if (auto r = random_bytes(salt); !r) return tl::unexpected(CreateFileError{r.error(), path});
    std::string name(prefix);
    // Maps a random byte onto the 62 characters by remainder: byte 65 gives index 3, "D".
    for (auto b : salt) name += kNameAlphabet[b % kNameAlphabet.size()];
    path = dir / name;
    const int err = make(path);
    if (err == 0) return path;
    // Only a taken name is worth another try; a missing folder or a refused permission would fail
    // the same way 15 more times.
    if (err != EEXIST) return tl::unexpected(CreateFileError{os_error_text(err), path});
  }
  return tl::unexpected(CreateFileError{os_error_text(EEXIST), path});
}

}  // namespace

Result<CreatedFile, CreateFileError> create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                                                        int random_chars) {
  int fd = -1;
  auto made = make_unique_name(dir, prefix, random_chars, [&fd](const std::filesystem::path& path) {
    // O_EXCL makes the existence check and the creation one step, so a file or symbolic link
    // already there gives EEXIST and is never opened.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd >= 0 ? 0 : errno;
  });
  if (!made) return tl::unexpected(made.error());
  // The open descriptor passes to the caller, who must close it.
  return CreatedFile{fd, std::move(*made)};
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  auto written = write_file_atomic_steps(target, bytes);
  if (!written) return fail(written.error().text);
  return {};
}

Result<int, int> create_unnamed_file(const std::filesystem::path& dir) {
  // O_EXCL must stay out of these flags: with O_TMPFILE it would forbid giving the file a name
  // later.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(errno);
  return fd;
}

// Tells a missing O_TMPFILE feature from a real failure. A kernel that does not know the flag sees
// a folder opened for writing and answers EISDIR.
bool unnamed_files_unsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

Result<std::filesystem::path, CreateFileError> name_unnamed_file(int fd, const std::filesystem::path& dir,
                                                                 std::string_view prefix, int random_chars) {
  // Through /proc: linking the descriptor itself (AT_EMPTY_PATH) needs a capability, which is
  // the way left where /proc is not mounted.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return make_unique_name(dir, prefix, random_chars, [&self, fd](const std::filesystem::path& path) {
    // The /proc entry is a symbolic link, so it has to be followed to reach the file itself.
    // linkat never replaces an existing name, so a clash returns EEXIST and brings a fresh one.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  });
}

std::size_t sweep_temporaries(const std::filesystem::path& dir, std::string_view prefix, int random_chars,
                              std::chrono::seconds untouched_for, const std::function<bool(const std::filesystem::path&)>& keep) {
  const auto written_before = std::filesystem::file_time_type::clock::now() - untouched_for;
  std::size_t removed = 0;
  std::error_code ec;
  // A folder that cannot be opened yields no entries, and an error on the way ends the sweep with
  // the count so far.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // With prefix ".tmp" and 6 characters, ".tmpAb3xYz" passes, ".tmpAb3" is too short, and
    // ".tmp-b3xYz" fails the alphabet check below.
    if (name.size() != prefix.size() + std::size_t(random_chars) || !name.starts_with(prefix)) continue;
    const auto tail = std::string_view(name).substr(prefix.size());
    if (!std::ranges::all_of(tail, [](char c) { return kNameAlphabet.find(c) != std::string_view::npos; })) continue;
    std::error_code type_error;
    // is_regular_file follows links, so a link to a regular file has to be ruled out separately.
    if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
    if (untouched_for.count() > 0) {
      const auto written = it->last_write_time(type_error);
      // A file whose age cannot be read is kept, as it may still be in use.
      if (type_error || written > written_before) continue;
    }
    if (keep && keep(it->path())) continue;
    removed += ::unlink(it->path().c_str()) == 0;
  }
  return removed;
}

namespace {

// Reads `fd` to its end or until it has given `max_bytes` + 1 bytes; answers the errno of a
// failed read, or 0. A directory is refused as the system refuses to read one.
template <class Buffer>
int read_fd_bounded(int fd, std::size_t max_bytes, Buffer& out) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  // The extra byte lets the caller tell a file of exactly max_bytes from a longer one; SIZE_MAX
  // stays as it is because adding 1 would wrap to 0.
  const std::size_t cap = max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1;
  std::size_t held = 0;
  // One byte beyond the reported size leaves room for the read that finds the end: a 10-byte file
  // gets 11, so no growth is needed. Files reporting size 0, as many under /proc do, start at up
  // to 64 KiB.
  out.resize(std::min<std::size_t>(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536, cap));
  for (;;) {
    if (held == out.size()) {
      if (held == cap) break;
      // Comparing with half the cap avoids overflow in the doubling. With a cap of 100001, a full
      // 65536-byte buffer grows straight to 100001.
      out.resize(std::min<std::size_t>(held > cap / 2 ? cap : held * 2, cap));
    }
    ssize_t n = ::read(fd, out.data() + held, out.size() - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
  }
  out.resize(held);
  return 0;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string out;
  const int err = read_fd_bounded(fd, SIZE_MAX, out);
  ::close(fd);
  if (err != 0) return fail(os_error_text(err));
  return out;
}

Result<std::vector<std::uint8_t>, LimitedReadError> read_file_bytes(const std::filesystem::path& path,
                                                                     std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(LimitedReadError{false, os_error_text(errno)});
  std::vector<std::uint8_t> out;
  const int err = read_fd_bounded(fd, max_bytes, out);
  ::close(fd);
  if (err != 0) return tl::unexpected(LimitedReadError{false, os_error_text(err)});
  // With a limit of 10, a 12-byte file stops at 11 bytes held and fails here, while a 10-byte file
  // is returned. The true flag sets this case apart from system errors.
  if (out.size() > max_bytes) return tl::unexpected(LimitedReadError{true, "larger than " + std::to_string(max_bytes) + " bytes"});
  return out;
}

}  // namespace kel
