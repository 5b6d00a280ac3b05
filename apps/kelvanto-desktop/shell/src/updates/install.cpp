#include "updates/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>  // environ too (C++ compilers define _GNU_SOURCE)

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/dynamic_library.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"
#include "kelvanto/core/start_log.hpp"
#include "kelvanto/platform/process_tree.hpp"

namespace kel::updates {

namespace {

namespace fs = std::filesystem;

std::string os_text(const std::error_code& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }
std::string errno_text(int err = errno) { return os_text(std::error_code(err, std::generic_category())); }

// Test builds: KELVANTO_TEST_INSTALL_KILL_AT names a step at which the process kills itself, so
// the tests can show that an install interrupted there is recovered.
void kill_point([[maybe_unused]] std::string_view step) {
#ifdef KELVANTO_TEST_HOOKS
  const char* at = std::getenv("KELVANTO_TEST_INSTALL_KILL_AT");
  if (at && step == at) ::raise(SIGKILL);
#endif
}

std::chrono::seconds confirm_limit() {
#ifdef KELVANTO_TEST_HOOKS
  if (const char* s = std::getenv("KELVANTO_TEST_UPDATE_CONFIRM_SECONDS"); s && *s) return std::chrono::seconds(std::atoi(s));
#endif
  return kConfirmLimit;
}

std::string staging_prefix(const fs::path& install_dir) { return "." + install_dir.filename().string() + ".update-"; }

// The journal's temporary while it is written: a name of the program's own, since the install
// folder's parent is shared with others and their ".tmp" files are none of ours.
std::string journal_temp_prefix(const fs::path& install_dir) { return staging_prefix(install_dir) + "journal.tmp"; }

// Where installs before the previous tree got a name of the program's own kept it. A folder of
// that name is touched only when an install of that kind shows it was its previous tree.
fs::path legacy_previous_tree(const fs::path& install_dir) {
  return install_dir.parent_path() / (install_dir.filename().string() + ".previous");
}

// The version a tree names, without its line ending; empty when it names none.
std::string tree_version(const fs::path& tree) {
  auto named = kel::read_file(tree / kTreeVersionFile);
  std::string text = named ? *named : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

int sync_path(const fs::path& p, bool folder) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// Every file and folder of the tree on disk, so that after the exchange a crash cannot leave
// the install path naming a tree whose contents were never written.
Status sync_tree(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type != fs::file_type::regular && type != fs::file_type::directory) continue;
    if (int err = sync_path(it->path(), type == fs::file_type::directory); err != 0) return fail(errno_text(err));
  }
  if (ec) return fail(os_text(ec));
  if (int err = sync_path(root, true); err != 0) return fail(errno_text(err));
  return ok();
}

// The folder holding the install folder, after a rename in it.
void sync_parent(const fs::path& install_dir) { sync_path(install_dir.parent_path(), true); }

Status exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail(errno_text());
  return ok();
}

void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// libarchive, with its compression and ACL libraries, is opened when an update is unpacked:
// loaded at start it delayed the window.
struct Archive {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_open_filename) read_open_filename;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data_block) read_data_block;
  decltype(&::archive_read_data_skip) read_data_skip;
  decltype(&::archive_write_disk_new) write_disk_new;
  decltype(&::archive_write_disk_set_options) write_disk_set_options;
  decltype(&::archive_write_free) write_free;
  decltype(&::archive_write_header) write_header;
  decltype(&::archive_write_data_block) write_data_block;
  decltype(&::archive_write_finish_entry) write_finish_entry;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_set_pathname) entry_set_pathname;
  decltype(&::archive_entry_set_hardlink) entry_set_hardlink;
};

const Archive* archive_api() {
  return library_functions<Archive>(KEL_ARCHIVE_LIBRARY, [](void* l, Archive& a) {
    return bind_symbol(l, a.read_new, "archive_read_new") && bind_symbol(l, a.read_free, "archive_read_free") &&
           bind_symbol(l, a.read_support_filter_gzip, "archive_read_support_filter_gzip") &&
           bind_symbol(l, a.read_support_format_tar, "archive_read_support_format_tar") &&
           bind_symbol(l, a.read_open_filename, "archive_read_open_filename") &&
           bind_symbol(l, a.read_next_header, "archive_read_next_header") &&
           bind_symbol(l, a.read_data_block, "archive_read_data_block") &&
           bind_symbol(l, a.read_data_skip, "archive_read_data_skip") &&
           bind_symbol(l, a.write_disk_new, "archive_write_disk_new") &&
           bind_symbol(l, a.write_disk_set_options, "archive_write_disk_set_options") &&
           bind_symbol(l, a.write_free, "archive_write_free") && bind_symbol(l, a.write_header, "archive_write_header") &&
           bind_symbol(l, a.write_data_block, "archive_write_data_block") &&
           bind_symbol(l, a.write_finish_entry, "archive_write_finish_entry") &&
           bind_symbol(l, a.error_string, "archive_error_string") &&
           bind_symbol(l, a.entry_pathname, "archive_entry_pathname") &&
           bind_symbol(l, a.entry_hardlink, "archive_entry_hardlink") &&
           bind_symbol(l, a.entry_set_pathname, "archive_entry_set_pathname") &&
           bind_symbol(l, a.entry_set_hardlink, "archive_entry_set_hardlink");
  });
}

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// Unpacks the gzip-compressed tar into `into`; entries that would land outside it (absolute
// paths, "..", paths through links) are refused.
Status unpack(const fs::path& asset, const fs::path& into) {
  const Archive* lib = archive_api();
  if (!lib) return fail(std::string("could not open the update asset: ") + KEL_ARCHIVE_LIBRARY + " is missing");
  ArchivePtr reader(lib->read_new(), lib->read_free);
  ArchivePtr writer(lib->write_disk_new(), lib->write_free);
  if (!reader || !writer) return fail("could not open the update asset");
  lib->read_support_filter_gzip(reader.get());
  lib->read_support_format_tar(reader.get());
  // Entries are written below `into` by an absolute path made here, so absolute names are
  // refused before that; ".." anywhere and writing through links are refused by the writer.
  lib->write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  auto failed = [lib](struct archive* a) {
    const char* why = lib->error_string(a);  // none when the library set no message
    return fail(std::string("the update asset could not be unpacked: ") + (why ? why : "unknown error"));
  };
  if (lib->read_open_filename(reader.get(), asset.c_str(), 1 << 16) != ARCHIVE_OK) return failed(reader.get());
  struct archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = lib->read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const char* name = lib->entry_pathname(entry);
    const char* link = lib->entry_hardlink(entry);
    if (!name || name[0] == '/' || (link && link[0] == '/'))
      return fail("the update asset could not be unpacked: an entry has an absolute or no name");
    // The tree's own root entry would open the private folder to others; it stays as made.
    if (std::string_view(name) == "." || std::string_view(name) == "./") {
      lib->read_data_skip(reader.get());
      continue;
    }
    lib->entry_set_pathname(entry, (into / name).c_str());
    if (link) lib->entry_set_hardlink(entry, (into / link).c_str());
    if (lib->write_header(writer.get(), entry) != ARCHIVE_OK) return failed(writer.get());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = ARCHIVE_OK;
    while ((r = lib->read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
      if (lib->write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) return failed(writer.get());
    if (r != ARCHIVE_EOF) return failed(reader.get());
    if (lib->write_finish_entry(writer.get()) != ARCHIVE_OK) return failed(writer.get());
    kill_point("unpack");
  }
  if (status != ARCHIVE_EOF) return failed(reader.get());
  return ok();
}

struct Journal {
  std::string version;   // of the new tree
  std::string staged;    // the staging folder's name
  std::string previous;  // the previous tree's folder name; empty in a journal of an older install
};

std::optional<Journal> read_journal(const fs::path& path) {
  auto text = kel::read_file(path);
  if (!text) return std::nullopt;
  auto root = kel::json::parse(*text);
  if (!root || root->kind != kel::json::Kind::Object) return Journal{};
  Journal j;
  if (const auto* v = root->find("version"); v && v->kind == kel::json::Kind::String) j.version = v->text;
  if (const auto* s = root->find("staged"); s && s->kind == kel::json::Kind::String) j.staged = s->text;
  if (const auto* p = root->find("previous"); p && p->kind == kel::json::Kind::String) j.previous = p->text;
  return j;
}

// Where the journal's install keeps the previous tree: beside the install folder under the name
// it wrote down, or the old name for a journal of an install from before that name.
fs::path journal_previous(const fs::path& install_dir, const Journal& journal) {
  if (journal.version.empty()) return {};  // not a journal that can be read
  if (journal.previous.empty()) return legacy_previous_tree(install_dir);
  const fs::path name = fs::path(journal.previous).filename();
  // Only a folder of the install's own naming: a journal never points anywhere else.
  if (name.string() != journal.previous || !journal.previous.starts_with(staging_prefix(install_dir))) return {};
  return install_dir.parent_path() / name;
}

Status write_journal(const fs::path& install_dir, const Journal& journal) {
  kel::json::Json j;
  j["version"] = journal.version;
  j["staged"] = journal.staged;
  j["previous"] = journal.previous;
  auto written =
      kel::write_file_atomic_steps(install_journal(install_dir), kel::json::compact(j) + "\n", journal_temp_prefix(install_dir));
  if (!written) return fail(written.error().text);
  sync_parent(install_dir);
  return ok();
}

// The install folder's parent, locked while an install, its guard or a recovery works there, so
// a second start of the program during an install leaves it alone. -1 when it is taken.
int lock_install_folder(const fs::path& install_dir, bool wait) {
  const int fd = ::open(install_dir.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);
    return -1;
  }
  return fd;
}

struct FolderLock {
  int fd;
  ~FolderLock() {
    if (fd >= 0) ::close(fd);
  }
};

// Replaces this process by `program` with the same arguments and environment (and the text of a
// failed update, when there was one); returns only when that cannot be done.
void start_install_path_program(const fs::path& program, const std::optional<std::string>& failure);

// The descriptor a program on probation confirms its start on; -1 otherwise.
int g_confirm_fd = -1;
// Set once at start, before any thread.
std::optional<std::string> g_install_failure;

}  // namespace

fs::path previous_tree(const fs::path& install_dir) {
  return install_dir.parent_path() / (staging_prefix(install_dir) + "previous");
}

fs::path install_journal(const fs::path& install_dir) {
  return install_dir.parent_path() / (staging_prefix(install_dir) + "journal");
}

fs::path rollback_journal(const fs::path& install_dir) {
  return install_dir.parent_path() / (staging_prefix(install_dir) + "rollback");
}

Result<fs::path> stage_release_tree(const fs::path& asset, const fs::path& install_dir, std::string_view version) {
  std::error_code ec;
  // Private (0700) while it is written: nobody else may change what is about to run.
  std::string pattern = (install_dir.parent_path() / (staging_prefix(install_dir) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) {
      say("Kelvanto cannot write beside its install folder " + install_dir.string() + ": " + errno_text(err));
      return fail(std::string(kInstallFolderNotWritable));
    }
    return fail("the update could not be unpacked beside " + install_dir.string() + ": " + errno_text(err));
  }
  const fs::path staged = pattern;
  auto drop = [&](std::string message) -> Result<fs::path> {
    fs::remove_all(staged, ec);
    return fail(std::move(message));
  };
  if (auto unpacked = unpack(asset, staged); !unpacked) return drop(unpacked.error());
  if (tree_version(staged) != version) return drop("the update asset is not an install tree of version " + std::string(version));
  if (auto synced = sync_tree(staged); !synced) return drop("the update could not be written to disk: " + synced.error());
  kill_point("staged");
  return staged;
}

Status swap_release_tree(const fs::path& staged, const fs::path& install_dir, std::string_view version) {
  std::error_code ec;
  const fs::path previous = previous_tree(install_dir);
  auto drop = [&](std::string message) -> Status {
    fs::remove_all(staged, ec);
    std::error_code ignored;
    fs::remove(install_journal(install_dir), ignored);
    return fail(std::move(message));
  };
  // A previous tree is only ever left by an install that has since been committed.
  fs::remove_all(previous, ec);
  if (ec) return drop(os_text(ec));
  // Opened to others only now that it is whole and about to take the install folder's place.
  fs::permissions(staged, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec, ec);
  if (ec || sync_path(staged, true) != 0) return drop("the update could not be written to disk: " + os_text(ec));
  if (auto journal = write_journal(install_dir, {std::string(version), staged.filename().string(), previous.filename().string()}); !journal)
    return drop(journal.error());
  kill_point("journal");
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
      say("Kelvanto cannot exchange " + staged.string() + " with " + install_dir.string() + ": " + errno_text(err));
      return drop(std::string(kInstallNoFolderSwap));
    }
    return drop("the new version could not take the install folder's place: " + errno_text(err));
  }
  sync_parent(install_dir);
  kill_point("exchange");
  fs::rename(staged, previous, ec);
  // The old tree stays under the staging name then; recovery and rollback find it there too.
  if (!ec) sync_parent(install_dir);
  kill_point("previous");
  return ok();
}

std::vector<std::string> recover_interrupted_install(const fs::path& install_dir, bool* tree_changed,
                                                     bool* install_begun) {
  std::vector<std::string> said;
  std::error_code ec;
  if (tree_changed) *tree_changed = false;
  const fs::path parent = install_dir.parent_path();
  auto journal = read_journal(install_journal(install_dir));
  if (!journal) journal = read_journal(rollback_journal(install_dir));
  // The journal is removed when the new version confirms its start: while it is there, the
  // install never completed.
  if (install_begun) *install_begun = journal.has_value();
  // The previous tree of the install at hand; the old name only where that install used it, or
  // where the install folder is missing beside it (an install that moved the tree in two steps).
  fs::path previous = journal ? journal_previous(install_dir, *journal) : previous_tree(install_dir);
  if (!fs::exists(install_dir, ec)) {
    if (!fs::is_directory(previous, ec) && fs::is_directory(legacy_previous_tree(install_dir), ec))
      previous = legacy_previous_tree(install_dir);
    if (fs::is_directory(previous, ec)) {
      fs::rename(previous, install_dir, ec);
      if (ec) {
        said.push_back("Kelvanto could not restore its install folder from " + previous.string() + ": " + os_text(ec));
        return said;
      }
      sync_parent(install_dir);
      if (tree_changed) *tree_changed = true;
      said.push_back("Kelvanto restored its install folder " + install_dir.string() + " from " +
                     previous.filename().string() + " after an interrupted update");
    }
  }
  if (!fs::is_directory(install_dir, ec)) return said;

  if (journal && !journal->version.empty() && tree_version(install_dir) == journal->version) {
    // The new tree is in place but never confirmed its start: the old one goes back.
    fs::path old;
    if (!previous.empty() && fs::is_directory(previous, ec))
      old = previous;
    else if (!journal->staged.empty() && fs::is_directory(parent / journal->staged, ec))
      old = parent / journal->staged;
    if (old.empty()) {
      said.push_back("Kelvanto " + journal->version + " never confirmed its start, but no previous version is left to put back");
    } else if (auto back = exchange(old, install_dir); !back) {
      // Everything stays as it is for the next start to try again.
      said.push_back("Kelvanto could not put its previous version back: " + back.error());
      return said;
    } else {
      sync_parent(install_dir);
      if (tree_changed) *tree_changed = true;
      said.push_back("Kelvanto " + journal->version + " never confirmed its start; version " + tree_version(install_dir) +
                     " was put back");
    }
  }

  // Staging folders, the previous tree and the journal's temporaries; the journal goes last, so
  // an interrupted clean-up is finished by the next start.
  const std::string prefix = staging_prefix(install_dir);
  const std::string temp_prefix = journal_temp_prefix(install_dir);
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code entry;
    const auto type = it->symlink_status(entry).type();
    const bool owned = name.starts_with(prefix) || (journal && it->path() == previous);
    if (owned && type == fs::file_type::directory) leftovers.push_back(it->path());
    // A staging folder (mkdtemp's six letters after the prefix): an install that was cut short
    // before it wrote its journal.
    if (install_begun && owned && type == fs::file_type::directory && name.starts_with(prefix) &&
        name.size() == prefix.size() + 6 && it->path() != previous_tree(install_dir))
      *install_begun = true;
    // A journal being written when the install was killed.
    if (name.starts_with(temp_prefix) && type == fs::file_type::regular) leftovers.push_back(it->path());
    // Older installs wrote their journal through a plain ".tmp" file: one holding a journal of
    // this tree is theirs.
    if (type == fs::file_type::regular && name.starts_with(kel::kAtomicTempPrefix) &&
        name.size() == kel::kAtomicTempPrefix.size() + kel::kAtomicTempRandomChars && it->file_size(entry) < 4096 && !entry) {
      auto half = read_journal(it->path());
      if (half && half->staged.starts_with(prefix)) leftovers.push_back(it->path());
    }
  }
  for (const auto& leftover : leftovers) {
    std::error_code rm;
    fs::remove_all(leftover, rm);
    said.push_back(rm ? "Kelvanto could not remove " + leftover.string() + " left by an interrupted update: " + os_text(rm)
                      : "Kelvanto removed " + leftover.filename().string() + " left by an interrupted update");
  }
  bool journals = false;
  for (const auto& j : {install_journal(install_dir), rollback_journal(install_dir)}) journals |= fs::remove(j, ec);
  if (!leftovers.empty() || journals) sync_parent(install_dir);
  return said;
}

std::optional<fs::path> running_install_tree() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  fs::path dir = exe.parent_path();
  if (!fs::is_regular_file(dir / kTreeVersionFile, ec)) return std::nullopt;
  // Run from the previous tree of an install whose folder went missing: that folder is ours.
  const std::string name = dir.filename().string();
  constexpr std::string_view kPrevious = ".previous";
  if (name.ends_with(kPrevious)) {
    fs::path install = dir.parent_path() / name.substr(0, name.size() - kPrevious.size());
    if (!fs::exists(install, ec)) return install;
  }
  return dir;
}

namespace {

// The diagnostics keep it: every service log of this run carries it.
void keep_in_service_logs(const std::string& failure) {
  startlog::keep_for_every_log("update_install_failed", {{"error", failure}});
}

}  // namespace

std::optional<std::string> prepare_update_start() {
  std::optional<std::string> failure;
  if (const char* text = std::getenv(kInstallFailedVariable.data()); text && *text) {
    failure = text;
    g_install_failure = failure;
    say(*failure);
    keep_in_service_logs(*failure);
  }
  ::unsetenv(kInstallFailedVariable.data());
  if (const char* fd = std::getenv(kConfirmFdVariable.data()); fd && *fd) {
    g_confirm_fd = std::atoi(fd);
    ::unsetenv(kConfirmFdVariable.data());
    // The local service and other children must not hold the confirmation open.
    if (g_confirm_fd > 2) ::fcntl(g_confirm_fd, F_SETFD, FD_CLOEXEC);
    kill_point("start");
    return failure;  // on probation: the journal belongs to the guard
  }
  // Set when this process is already the program a recovery started: it never starts another.
  const bool restarted = std::getenv(kRecoveredVariable.data()) != nullptr;
  ::unsetenv(kRecoveredVariable.data());
  if (auto tree = running_install_tree()) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    bool changed = false;
    bool begun = false;
    {
      // Busy: an install or its guard is at work right now, and finishes or repairs it itself.
      FolderLock lock{lock_install_folder(*tree, false)};
      if (lock.fd >= 0)
        for (const auto& line : recover_interrupted_install(*tree, &changed, &begun)) say(line);
    }
    // An install cut short, now undone: the user is told once, in this run (or the run started
    // in this one's place).
    const bool hand_over = changed && !ec && !restarted;
    if ((begun || changed) && !failure) {
      failure = std::string(kInstallInterruptedText);
      g_install_failure = failure;
      // Else the program that takes over says it.
      if (!hand_over) {
        say(*failure);
        keep_in_service_logs(*failure);
      }
    }
    // This process runs the tree that was just put aside (and removed), without the service,
    // speech engine and page carrier beside it: the install path's program takes its place.
    if (hand_over) start_install_path_program(*tree / exe.filename(), failure);
  }
  return failure;
}

std::optional<std::string> update_install_failure() { return g_install_failure; }

void confirm_update_start(const std::optional<fs::path>& install_dir) {
  const int fd = g_confirm_fd;
  g_confirm_fd = -1;
  if (fd < 0) return;
  if (!install_dir) {
    ::close(fd);
    return;
  }
  kill_point("confirm");
  // Where this install keeps the previous tree: read before the commit removes the journal.
  const auto journal = read_journal(install_journal(*install_dir));
  const fs::path previous = journal ? journal_previous(*install_dir, *journal) : previous_tree(*install_dir);
  // Removing the journal is the commit; a guard that has begun to roll back has renamed it.
  std::error_code ec;
  const bool committed = ::unlink(install_journal(*install_dir).c_str()) == 0 ||
                         (errno == ENOENT && !fs::exists(rollback_journal(*install_dir), ec));
  if (committed) {
    sync_parent(*install_dir);
    [[maybe_unused]] ssize_t told = ::write(fd, "1", 1);
  }
  ::close(fd);
  if (committed && !previous.empty()) {
    fs::remove_all(previous, ec);
    sync_parent(*install_dir);
  }
}

namespace {

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  if (auto cmdline = kel::read_file("/proc/self/cmdline")) {
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
      auto end = rest.find('\0');
      args.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return args;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// This process's environment with `name` set to `value`.
std::vector<std::string> environment_with(std::string_view name, const std::string& value) {
  std::vector<std::string> env;
  const std::string prefix = std::string(name) + "=";
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
  env.push_back(prefix + value);
  return env;
}

void start_install_path_program(const fs::path& program, const std::optional<std::string>& failure) {
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.emplace_back();
  args[0] = program.string();
  auto env = environment_with(kRecoveredVariable, "1");
  if (failure) env.push_back(std::string(kInstallFailedVariable) + "=" + *failure);
  auto argv = pointers(args);
  auto envp = pointers(env);
  ::execve(program.c_str(), argv.data(), envp.data());
  say("Kelvanto could not start " + program.string() + " after repairing its install folder: " + errno_text());
}

// Starts the guard (this program's own image, from the tree it runs from) with the read end of
// the confirmation pipe as descriptor 3, and waits for its first process, which leaves the
// guard itself running on its own.
Status start_guard(const fs::path& install_dir, int read_end, int lock, const std::vector<std::string>& args) {
  std::vector<std::string> guard_args = {"kelvanto-update-guard", std::string(kGuardArgument), install_dir.string(),
                                         std::to_string(::getpid()), "--"};
  guard_args.insert(guard_args.end(), args.begin(), args.end());
  auto argv = pointers(guard_args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end, 3);
  posix_spawn_file_actions_adddup2(&actions, lock, 4);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("could not start the update guard: " + errno_text(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("the update guard did not start");
  return ok();
}

// Puts the previous tree back after the new program could not be started by this process.
void roll_back_here(const fs::path& install_dir) {
  std::error_code ec;
  fs::rename(install_journal(install_dir), rollback_journal(install_dir), ec);
  for (const auto& line : recover_interrupted_install(install_dir)) say(line);
}

// Whether the new program's end of the confirmation pipe (descriptor 3) closes within `wait`.
// A confirmation that comes too late is read and ignored: the rollback has been decided.
bool confirmation_closed(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd = {3, POLLIN, 0};
    const int n = ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char c = 0;
    if ((fd.revents & (POLLHUP | POLLERR)) || ::read(3, &c, 1) <= 0) return true;
  }
}

// A descriptor of the new program's process; -1 on kernels without pidfd_open (test builds can
// act as one with KELVANTO_TEST_NO_PIDFD).
int open_pidfd(pid_t program) {
#ifdef KELVANTO_TEST_HOOKS
  if (const char* off = std::getenv("KELVANTO_TEST_NO_PIDFD"); off && *off) return -1;
#endif
  return static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
}

// Every process below the new program, as seen while it ran: its service, the service's helpers
// (those in a session of their own too), and the reaper and keeper between them. The keeper
// ignores TERM and ends what it keeps when the program goes; the rest is ended here, so that the
// rollback does not depend on it.
class ProgramTree {
 public:
  explicit ProgramTree(pid_t program) : program_(program) { tree_.watch(program); }
  // Looks again while the program ends, so that what it leaves behind is still known.
  void look() { tree_.watch(kel::platform::process_start_time(program_) != 0 ? program_ : 0); }
  // TERM to every process of it and to the groups they lead, up to 5 s for them to end, then KILL
  // to what is left.
  void end() {
    look();
    const std::vector<pid_t> groups = leaders();
    for (pid_t g : groups) ::kill(-g, SIGTERM);
    (void)tree_.signal(SIGTERM);
    for (int i = 0; i < 50; ++i) {
      tree_.watch(0);
      bool any = tree_.signal(0) > 0;
      for (pid_t g : groups) any |= ::kill(-g, 0) == 0;
      if (!any) return;
      ::usleep(100000);
    }
    for (pid_t g : groups) ::kill(-g, SIGKILL);
    tree_.kill_all(0, SIGKILL);
  }

 private:
  // The process groups led by processes of the tree (a leader's group outlives it while any
  // member lives).
  std::vector<pid_t> leaders() {
    std::vector<pid_t> groups;
    for (pid_t p : tree_.pids())
      if (::getpgid(p) == p) groups.push_back(p);
    return groups;
  }

  pid_t program_;
  kel::platform::ProcessTree tree_;
};

}  // namespace

int run_update_guard(int argc, char** argv) {
  if (argc < 6 || std::string_view(argv[4]) != "--") return 2;
  const fs::path install_dir = argv[2];
  const pid_t program = static_cast<pid_t>(std::atol(argv[3]));
  const int pidfd = open_pidfd(program);
  // Descriptor 4 holds the install folder's lock until the guard is done (or starts a program).
  ::fcntl(4, F_SETFD, FD_CLOEXEC);
  // The installing process waits for this first process; the guard goes on in a child of it.
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child > 0) ::_exit(0);
  ::setsid();

  const auto limit = confirm_limit();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string reason;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      reason = "the new version did not confirm its start within " + std::to_string(limit.count()) + " seconds";
      break;
    }
    pollfd fds[2] = {{3, POLLIN, 0}, {pidfd, POLLIN, 0}};
    int n = ::poll(fds, pidfd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = "the update guard failed: " + errno_text();
      break;
    }
    if (fds[0].revents) {
      char c = 0;
      if (::read(3, &c, 1) == 1) return 0;  // confirmed
      reason = "the new version ended before it confirmed its start";
      break;
    }
    if (pidfd >= 0 && fds[1].revents) {
      reason = "the new version ended before it confirmed its start";
      break;
    }
  }
  // The new program may commit at this very moment: whoever moves the journal first decides.
  std::error_code ec;
  fs::rename(install_journal(install_dir), rollback_journal(install_dir), ec);
  if (ec) return 0;
  // What the silent program started (the local service and its helpers, in sessions of their
  // own too) would outlive it: it is ended with it. A silent program is asked to end, then made to.
  ProgramTree tree(program);
  if (pidfd >= 0) {
    for (int sig : {SIGTERM, SIGKILL}) {
      ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
      bool ended = false;
      for (int i = 0; i < 50 && !ended; ++i) {
        tree.look();
        pollfd fd = {pidfd, POLLIN, 0};
        ended = ::poll(&fd, 1, 100) != 0;
      }
      if (ended) break;
    }
  } else {
    // Without process descriptors the confirmation pipe tells whether the program still runs:
    // it holds the writing end (kept from its children) until it ends, so while the pipe is
    // open its process id is still its own.
    for (int sig : {SIGTERM, SIGKILL}) {
      if (confirmation_closed(std::chrono::milliseconds(0))) break;
      ::kill(program, sig);
      if (confirmation_closed(std::chrono::milliseconds(5000))) break;
    }
  }
  tree.end();
  for (const auto& line : recover_interrupted_install(install_dir)) say(line);
  // The previous program, started as the user started the new one, tells the user.
  std::vector<std::string> args(argv + 5, argv + argc);
  const fs::path exe = install_dir / fs::path(args[0]).filename();
  args[0] = exe.string();
  auto env = environment_with(kInstallFailedVariable, "Update installation failed: " + reason);
  ::close(3);
  auto argp = pointers(args);
  auto envp = pointers(env);
  ::execve(exe.c_str(), argp.data(), envp.data());
  say("Kelvanto could not start its previous version again: " + errno_text());
  return 1;
}

Installer tree_installer(const std::optional<fs::path>& install_dir) {
  return Installer{[install_dir](const fs::path& installer, std::string_view version) -> Status {
    if (!install_dir) return fail("This program was not installed from a release tree, so it cannot install updates.");
    FolderLock lock{lock_install_folder(*install_dir, true)};
    if (lock.fd < 0) return fail("the install folder cannot be locked: " + errno_text());
    auto staged = stage_release_tree(installer, *install_dir, version);
    if (!staged) return tl::unexpected(staged.error());
    if (auto swapped = swap_release_tree(*staged, *install_dir, version); !swapped) return swapped;

    std::error_code ec;
    std::vector<std::string> args = own_arguments();
    const fs::path exe = *install_dir / fs::read_symlink("/proc/self/exe", ec).filename();
    if (args.empty()) args.push_back(exe.string());
    args[0] = exe.string();
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      const std::string err = errno_text();
      roll_back_here(*install_dir);
      return fail("Update installation failed: " + err + "; the previous version was put back");
    }
    // The guard's descriptors 3 and 4 must be made by dup2, which a descriptor already so
    // numbered skips.
    int read_end = ::fcntl(pipe_fds[0], F_DUPFD_CLOEXEC, 10);
    ::close(pipe_fds[0]);
    if (lock.fd < 10) {
      const int moved = ::fcntl(lock.fd, F_DUPFD_CLOEXEC, 10);
      ::close(lock.fd);
      lock.fd = moved;
    }
    auto guarded = start_guard(*install_dir, read_end, lock.fd, args);
    ::close(read_end);
    if (!guarded) {
      ::close(pipe_fds[1]);
      roll_back_here(*install_dir);
      return fail("Update installation failed: " + guarded.error() + "; the previous version was put back");
    }
    kill_point("exec");
    auto env = environment_with(kConfirmFdVariable, std::to_string(pipe_fds[1]));
    ::fcntl(pipe_fds[1], F_SETFD, 0);
    auto argv = pointers(args);
    auto envp = pointers(env);
    ::execve(exe.c_str(), argv.data(), envp.data());
    const std::string err = errno_text();
    // The guard sees the pipe close and finds the rollback already taken.
    roll_back_here(*install_dir);
    ::close(pipe_fds[1]);
    return fail("Update installation failed: could not start the updated program: " + err +
                "; the previous version was put back");
  }};
}

}  // namespace kel::updates
