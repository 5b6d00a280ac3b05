/*
 * Turns a folder's listing into a plan of file moves. The scan checks the root, reads its entries
 * once, drops what should stay, sorts the rest by name and asks CategoryFolders about each
 * destination. A taken destination or an unusable category folder makes only that item a conflict,
 * while an entry that cannot be inspected ends the whole scan with an error. CategoryFolders
 * remembers what it saw and holds the folders open, so state() or recheck() must run for a
 * category before its handle is used.
 */
#include "scan.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

#include "kelvanto/core/fs.hpp"

namespace kel::organizer {

namespace {

struct CategoryExtensions {
  std::string_view category;
  std::initializer_list<std::string_view> extensions;
};

// Extensions are lower case without the dot, because lowered_extension yields that form. Each
// stands in one row only, so row order does not matter. A category must be spelled as in
// kCategories, or CategoryFolders answers Unusable and its files all become conflicts.
const CategoryExtensions kTable[] = {
    {"PDFs", {"pdf"}},
    {"Images", {"bmp", "gif", "jpg", "png", "svg", "tif", "heic", "jpeg", "tiff", "webp"}},
    {"Presentations", {"ppt", "odp", "key", "pptx"}},
    {"Spreadsheets", {"csv", "xls", "ods", "xlsx", "numbers"}},
    {"Documents", {"md", "doc", "odt", "rtf", "txt", "docx", "pages"}},
    {"Archives", {"7z", "gz", "xz", "bz2", "rar", "tar", "tgz", "zip"}},
    {"Audio", {"aac", "m4a", "mp3", "ogg", "wav", "wma", "flac"}},
    {"Video", {"avi", "m4v", "mkv", "mov", "mp4", "mpg", "wmv", "mpeg", "webm"}},
    {"Code", {"c", "h", "go", "js", "py", "rb", "rs", "sh", "ts", "cpp", "css", "jsx", "sql", "tsx", "xml", "yml",
              "html", "java", "json", "toml", "yaml"}},
};

// Shortcut-like files that only make sense where they are.
constexpr std::string_view kSkippedExtensions[] = {"lnk", "url", "app", "webloc", "desktop"};

// Changes only the bytes A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text after the last dot of a file name, lower-cased in ASCII; none when the name has no
// dot, its only dot leads it, or the extension is not UTF-8. "notes." has an empty one.
std::optional<std::string> lowered_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // ".bashrc" has its last dot at 0 and so no extension; ".." has it at 1 and needs its own test.
  // "a.tar.GZ" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  auto extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::nullopt;
  return ascii_lower(extension);
}

Metadata metadata_of(const struct stat& st) {
  Metadata meta;
  // This can be true only because the callers read with lstat or AT_SYMLINK_NOFOLLOW; a following
  // read would report the link's target.
  if (S_ISLNK(st.st_mode)) {
    meta.type = Metadata::Type::Link;
  } else if (S_ISDIR(st.st_mode)) {
    meta.type = Metadata::Type::Directory;
  } else if (S_ISREG(st.st_mode)) {
    meta.type = Metadata::Type::Regular;
  } else {
    meta.type = Metadata::Type::Special;
  }
  meta.size_bytes = static_cast<std::uint64_t>(st.st_size);
  meta.modified_unix_ms = unix_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  meta.device = static_cast<std::uint64_t>(st.st_dev);
  meta.inode = static_cast<std::uint64_t>(st.st_ino);
  return meta;
}

// Call this directly after the failed call, before another library call can change errno. The
// generic category lets the result compare equal to std::errc values.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Hidden files go by their leading dot; the other names match in any letter case, so "Thumbs.db"
// and "Link.URL" are skipped too.
bool skipped_name(std::string_view name) {
  if (name.starts_with('.')) return true;
  auto lower = ascii_lower(name);
  if (lower == "thumbs.db" || lower == "desktop.ini") return true;
  auto extension = lowered_extension(name);
  return extension && std::ranges::find(kSkippedExtensions, *extension) != std::end(kSkippedExtensions);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool is_category(std::string_view name) { return std::ranges::find(kCategories, name) != kCategories.end(); }

std::string io_action_error(std::string_view action, const fs::path& path, const std::error_code& error) {
  return "Could not " + std::string(action) + " " + path.string() + " (" + os_error_text(error) + ")";
}

tl::expected<Metadata, std::error_code> read_metadata(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return tl::unexpected(last_error());
  return metadata_of(st);
}

// Other errors, such as denied permission, must stay errors: callers take "not found" to mean that
// a place is free.
bool is_not_found(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

std::uint64_t unix_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  auto secs = static_cast<std::uint64_t>(seconds);
  // Checked before multiplying, since a large int64 count of seconds times 1000 can exceed 64 bits
  // and wrap to a small time.
  if (secs > kMax / 1000) return kMax;
  auto ms = secs * 1000;
  auto extra = static_cast<std::uint64_t>(nanoseconds) / 1'000'000;
  // Compares against the room left, so the sum itself cannot wrap. With ms at
  // 18446744073709551000, an extra of 615 just reaches the maximum and 616 saturates.
  return ms > kMax - extra ? kMax : ms + extra;
}

std::uint64_t now_unix_ms() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return unix_ms(now.tv_sec, now.tv_nsec);
}

Result<fs::path> resolve_organizer_root(std::string_view root) {
  const fs::path given(root);
  // The link test must come before fs::canonical, which would replace a link by its target and let
  // it pass as a real folder.
  auto meta = read_metadata(given);
  if (!meta) return fail(io_action_error("inspect folder", given, meta.error()));
  if (!meta->is_real_folder()) return fail(std::string(kRootNotFolderText));
  std::error_code error;
  auto canonical = fs::canonical(given, error);
  if (error) return fail(io_action_error("resolve folder", given, error));
  if (!canonical.has_relative_path()) return fail(std::string(kFilesystemRootText));
  return canonical;
}

std::string_view category_for_extension(const fs::path& path) { return category_for_name(path.filename().native()); }

// The view returned points at a string literal, so it outlives `name`. "photo.JPG" gives "Images";
// "README" and "notes." give "Other".
std::string_view category_for_name(std::string_view name) {
  auto extension = lowered_extension(name);
  if (!extension || extension->empty()) return "Other";
  for (const auto& row : kTable) {
    if (std::ranges::find(row.extensions, *extension) != row.extensions.end()) return row.category;
  }
  return "Other";
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  // Without this test a self-move would close the descriptor and leave the handle empty.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// The result points into the path's own string, so the path must outlive it and stay unchanged.
// "/in/b.txt" has its last slash at 3 and yields the text from 4, "b.txt"; a path without a slash
// is returned whole.
const char* entry_name(const fs::path& path) {
  const auto& text = path.native();
  const auto slash = text.rfind('/');
  return text.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

tl::expected<Metadata, std::error_code> read_metadata_at(int folder, const char* name) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return tl::unexpected(last_error());
  return metadata_of(st);
}

namespace {

// A handle on `name` inside `folder` that only locates names in it; a link is refused.
tl::expected<FolderHandle, std::error_code> open_folder(int folder, const char* name) {
  // O_PATH with O_NOFOLLOW alone would open the link itself; O_DIRECTORY turns that into an error.
  // O_PATH also needs no read permission on the folder, and O_CLOEXEC keeps the descriptor out of
  // programs started later.
  const int fd = ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(last_error());
  return FolderHandle(fd);
}

}  // namespace

Result<CategoryFolders> CategoryFolders::open(const fs::path& root) {
  auto handle = open_folder(AT_FDCWD, root.c_str());
  if (!handle) return fail(io_action_error("open folder", root, handle.error()));
  return CategoryFolders(root, std::move(*handle));
}

// Looks at the disk and stores a handle only when the answer is Folder; recording the answer in
// seen_ is left to state() and recheck(). `index` must be a valid position in kCategories.
Result<CategoryFolder> CategoryFolders::inspect(std::size_t index, std::string_view action) {
  // Category names are literals, so their text ends in the NUL the system calls need.
  const char* name = kCategories[index].data();
  // Relative to the open root, so the look stays in the same folder even if the root's path is
  // renamed meanwhile.
  auto meta = read_metadata_at(root_fd_.get(), name);
  if (!meta) {
    if (is_not_found(meta.error())) return CategoryFolder::Absent;
    return fail(io_action_error(action, root_ / name, meta.error()));
  }
  if (!meta->is_real_folder()) return CategoryFolder::Unusable;
  auto handle = open_folder(root_fd_.get(), name);
  // Replaced by something else since the look: no folder files can go into.
  if (!handle && (handle.error() == std::errc::not_a_directory || handle.error() == std::errc::too_many_symbolic_link_levels)) {
    return CategoryFolder::Unusable;
  }
  if (!handle) return fail(io_action_error(action, root_ / name, handle.error()));
  handles_[index] = std::move(*handle);
  return CategoryFolder::Folder;
}

// Only an answer is remembered. After an error seen_ stays empty, so the next call for the
// category looks again.
Result<CategoryFolder> CategoryFolders::state(std::string_view category) {
  const auto known = std::ranges::find(kCategories, category);
  if (known == kCategories.end()) return CategoryFolder::Unusable;
  const auto index = std::size_t(known - kCategories.begin());
  auto& seen = seen_[index];
  if (!seen) {
    auto folder = inspect(index, "inspect category");
    if (!folder) return fail(folder.error());
    seen = *folder;
  }
  return *seen;
}

Result<CategoryFolder> CategoryFolders::recheck(std::string_view category, std::string_view action) {
  const auto known = std::ranges::find(kCategories, category);
  if (known == kCategories.end()) return CategoryFolder::Unusable;
  const auto index = std::size_t(known - kCategories.begin());
  // The old answer and handle go first, so a failed look leaves neither behind for later calls to
  // rely on.
  seen_[index].reset();
  handles_[index] = FolderHandle();
  auto folder = inspect(index, action);
  if (!folder) return fail(folder.error());
  seen_[index] = *folder;
  return *folder;
}

int CategoryFolders::handle(std::string_view category) const {
  const auto known = std::ranges::find(kCategories, category);
  return known == kCategories.end() ? -1 : handles_[std::size_t(known - kCategories.begin())].get();
}

tl::expected<Metadata, std::error_code> CategoryFolders::destination_metadata(std::string_view category,
                                                                              const fs::path& destination) const {
  const int folder = handle(category);
  // A descriptor of -1 would fail as a bad descriptor, which is_not_found does not accept; this
  // error lets callers see an absent folder as an absent file.
  if (folder < 0) return tl::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return read_metadata_at(folder, entry_name(destination));
}

// `folder` is the answer of state() or recheck() for the same category. Unusable must be handled
// before this call, since no handle is held for it and the lookup would end in an error.
Result<bool> CategoryFolders::destination_exists(CategoryFolder folder, std::string_view category,
                                                 const fs::path& destination) const {
  if (folder == CategoryFolder::Absent) return false;
  return entry_exists(handle(category), destination);
}

Result<bool> entry_exists(int folder, const fs::path& path) {
  auto meta = read_metadata_at(folder, entry_name(path));
  if (meta) return true;
  if (is_not_found(meta.error())) return false;
  return fail(io_action_error("inspect destination", path, meta.error()));
}

std::optional<std::unordered_set<std::string>> exact_names_in(int folder) {
  // Opens the folder anew through ".", because an O_PATH descriptor cannot be listed and this one
  // needs read access.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int flags = 0;
  // A case-folding folder finds "A.txt" under "a.txt"; only a lookup answers for it. A file
  // system that cannot say is not trusted either.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_CASEFOLD_FL) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // On success the stream owns fd and closes it, so fd is closed by hand only when fdopendir
  // fails.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::unordered_set<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    names.emplace(entry->d_name);
  }
  // A partial list would make an existing name look free, so it is discarded. A complete one also
  // holds "." and "..".
  if (errno != 0) return std::nullopt;
  return names;
}

Result<OrganizationPlan> scan_organizer_folder(std::string_view root_text) {
  auto root = resolve_organizer_root(root_text);
  if (!root) return fail(root.error());

  std::unique_ptr<DIR, DirCloser> dir(::opendir(root->c_str()));
  if (!dir) return fail(io_action_error("read folder", *root, last_error()));
  // Borrowed from the stream, which closes it; it must not be closed here or used after `dir` is
  // gone.
  const int dir_fd = ::dirfd(dir.get());

  OrganizationPlan plan;
  plan.root = *root;
  auto opened = CategoryFolders::open(*root);
  if (!opened) return fail(opened.error());
  auto& folders = *opened;
  struct Found {
    std::string name;
    Metadata meta;
  };
  std::vector<Found> found;
  std::size_t taken = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return fail(io_action_error("read folder entry", *root, last_error()));
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Skipped entries count as well, so the limit bounds the whole listing: 10,000 entries pass
    // and the next one fails the scan.
    if (taken == kMaxTopLevelEntries) return fail(std::string(kTooManyEntriesText));
    ++taken;

    // The listed type saves a metadata read for folders and links. File systems may report
    // DT_UNKNOWN instead, and those entries go on to the read below.
    if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || !is_valid_utf8(name)) {
      ++plan.skipped_count;
      continue;
    }
    // The metadata read comes before the name rules: an unreadable file fails the scan even
    // when its name would have it skipped.
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(io_action_error("inspect file", *root / name, last_error()));
    }
    const Metadata meta = metadata_of(st);
    // Folders and links the listing did not type, and sockets, pipes and devices, are no
    // documents to sort.
    if (meta.type != Metadata::Type::Regular || skipped_name(name)) {
      ++plan.skipped_count;
      continue;
    }

    // The name is copied because the next readdir may overwrite the entry.
    found.push_back({std::string(name), meta});
  }

  // File names are unique in a folder, so ordering by name alone is the byte order of the
  // whole paths, case-sensitive; the light records sort faster than whole items.
  std::ranges::sort(found, {}, &Found::name);
  plan.items.reserve(found.size());
  const std::string& prefix = root->native();
  for (const auto& [name, meta] : found) {
    OrganizationItem item;
    item.category = std::string(category_for_name(name));
    // Built as text and read once: the root is canonical, so these are the joined paths.
    item.source = fs::path(prefix + '/' + name);
    // A single '/' is right because resolve_organizer_root refuses "/", the one canonical path
    // that ends in a slash. Root "/in" and "a.txt" give "/in/Documents/a.txt".
    item.destination = fs::path(prefix + '/' + item.category + '/' + name);
    item.size_bytes = meta.size_bytes;
    item.modified_unix_ms = meta.modified_unix_ms;
    // Touches the disk only for the first file of each category; later files get the remembered
    // answer.
    auto folder = folders.state(item.category);
    if (!folder) return fail(folder.error());
    if (*folder == CategoryFolder::Unusable) {
      item.status = OrganizationStatus::Conflict;
      item.reason = std::string(kReasonCategoryUnavailable);
    } else {
      auto exists = folders.destination_exists(*folder, item.category, item.destination);
      if (!exists) return fail(exists.error());
      if (*exists) {
        item.status = OrganizationStatus::Conflict;
        item.reason = std::string(kReasonDestinationExists);
      }
    }
    if (item.status == OrganizationStatus::Ready) ++plan.ready_count;
    plan.items.push_back(std::move(item));
  }
  // Skipped entries never become items, so each item is either ready or a conflict: 5 items with 3
  // ready leave 2.
  plan.conflict_count = plan.items.size() - plan.ready_count;
  return plan;
}

}  // namespace kel::organizer
