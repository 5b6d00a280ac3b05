#pragma once
// The preview of a folder: which top-level files would go into which of ten category folders,
// and which of them cannot move now. The scan changes nothing on disk. Execution and restore
// reuse its root resolution, category rule, folder and existence tests and message form.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "kelvanto/core/result.hpp"
#include "records.hpp"

namespace kel::organizer {

inline constexpr std::array<std::string_view, 10> kCategories = {
    "PDFs", "Video", "Audio", "Images", "Presentations", "Spreadsheets", "Documents", "Archives", "Code", "Other"};

// More top-level entries than this (of any kind) fail the scan.
inline constexpr std::size_t kMaxTopLevelEntries = 10'000;

inline constexpr std::string_view kRootNotFolderText =
    "The organizer root must be a real local folder, not a file or symbolic link";
inline constexpr std::string_view kFilesystemRootText = "A filesystem root cannot be used as an organizer folder";
inline constexpr std::string_view kTooManyEntriesText =
    "This folder has too many top-level entries; choose a narrower folder";

// Exact, case-sensitive.
bool is_category(std::string_view name);

// "Could not {action} {path} ({os error text})".
std::string io_action_error(std::string_view action, const fs::path& path, const std::error_code& error);

// What one metadata read (not following a final link) tells the organizer.
struct Metadata {
  enum class Type { Regular, Directory, Link, Special };
  Type type = Type::Regular;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_unix_ms = 0;
  // Device and inode: two names of one file (a hard link) have the same.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool is_real_folder() const { return type == Type::Directory; }
};
tl::expected<Metadata, std::error_code> read_metadata(const fs::path& path);
// Not found: the path or one of its folders is missing (or a folder on the way is a file).
bool is_not_found(const std::error_code& error);

// The canonical path of a real folder that is not the file system's root.
Result<fs::path> resolve_organizer_root(std::string_view root);
// The category of a file by the last extension of its name; "Other" when none fits.
std::string_view category_for_extension(const fs::path& path);
// The same for a bare file name.
std::string_view category_for_name(std::string_view name);
// What stands at root/category: nothing, a real folder, or something files cannot go into.
enum class CategoryFolder { Absent, Folder, Unusable };

// An open handle on a folder that only locates names in it (O_PATH, never through a link).
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int fd) : fd_(fd) {}
  FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// The text after the last '/' of a path, as the NUL-terminated name the *at calls take.
const char* entry_name(const fs::path& path);

// The category folders of one root, each looked at once in one pass over many files (a
// preview, the checks before moving, the checks before an undo): every file of a category asks
// about the same folder, and one metadata read per file for it was most of a pass's cost. The
// root and each category folder found are held open for the pass, and every look at a file
// names it relative to its folder: the kernel then walks one name, not the whole path.
class CategoryFolders {
 public:
  // `root` is a canonical real folder (resolve_organizer_root).
  static Result<CategoryFolders> open(const fs::path& root);
  const fs::path& root() const { return root_; }
  int root_handle() const { return root_fd_.get(); }
  // `category` is one of kCategories; any other name is Unusable.
  Result<CategoryFolder> state(std::string_view category);
  // Looks again (after the folder was made); `action` names the look in an error.
  Result<CategoryFolder> recheck(std::string_view category, std::string_view action);
  // The open handle of a category folder found to be a folder, or -1.
  int handle(std::string_view category) const;
  // Whether anything stands at `destination`, a path inside the folder of `category`; no file
  // can be inside a folder that does not exist, so that case needs no look.
  Result<bool> destination_exists(CategoryFolder folder, std::string_view category, const fs::path& destination) const;
  // The metadata of what stands at `destination` inside the folder of `category` (after
  // state()); not found when the folder is absent.
  tl::expected<Metadata, std::error_code> destination_metadata(std::string_view category,
                                                               const fs::path& destination) const;

 private:
  explicit CategoryFolders(fs::path root, FolderHandle root_fd) : root_(std::move(root)), root_fd_(std::move(root_fd)) {}
  Result<CategoryFolder> inspect(std::size_t index, std::string_view action);

  fs::path root_;
  FolderHandle root_fd_;
  std::array<std::optional<CategoryFolder>, kCategories.size()> seen_;
  std::array<FolderHandle, kCategories.size()> handles_;
};
// Metadata of `name` inside the open folder `folder` (not following a final link).
tl::expected<Metadata, std::error_code> read_metadata_at(int folder, const char* name);
// Whether anything (a dangling link included) stands at `path`, whose last name lies in the
// open folder `folder`.
Result<bool> entry_exists(int folder, const fs::path& path);
// Every name in the open folder `folder`, when a name found there is exactly one listed: none
// when the folder cannot be listed or matches names without regard to case.
std::optional<std::unordered_set<std::string>> exact_names_in(int folder);

Result<OrganizationPlan> scan_organizer_folder(std::string_view root);

// Milliseconds since 1970 of a time given as seconds and nanoseconds since 1970: 0 before
// 1970, saturated at 2^64 - 1.
std::uint64_t unix_ms(std::int64_t seconds, std::int64_t nanoseconds);
std::uint64_t now_unix_ms();

}  // namespace kel::organizer
