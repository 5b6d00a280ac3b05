#include "updates/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "kelvanto/core/fs.hpp"

namespace kel::updates {

namespace {

namespace fs = std::filesystem;

std::string os_text(const std::error_code& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// Unpacks the gzip-compressed tar into `into`; entries that would land outside it (absolute
// paths, "..", paths through links) are refused.
Status unpack(kel::updater::ByteView asset, const fs::path& into) {
  ArchivePtr reader(archive_read_new(), archive_read_free);
  ArchivePtr writer(archive_write_disk_new(), archive_write_free);
  if (!reader || !writer) return fail("could not open the update asset");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Entries are written below `into` by an absolute path made here, so absolute names are
  // refused before that; ".." anywhere and writing through links are refused by the writer.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  auto failed = [](struct archive* a) { return fail(std::string("the update asset could not be unpacked: ") + archive_error_string(a)); };
  if (archive_read_open_memory(reader.get(), asset.data(), asset.size()) != ARCHIVE_OK) return failed(reader.get());
  struct archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(entry);
    const char* link = archive_entry_hardlink(entry);
    if (!name || name[0] == '/' || (link && link[0] == '/'))
      return fail("the update asset could not be unpacked: an entry has an absolute or no name");
    // The tree's own root entry would open the private folder to others; it stays as made.
    if (std::string_view(name) == "." || std::string_view(name) == "./") {
      archive_read_data_skip(reader.get());
      continue;
    }
    archive_entry_set_pathname(entry, (into / name).c_str());
    if (link) archive_entry_set_hardlink(entry, (into / link).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return failed(writer.get());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = ARCHIVE_OK;
    while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) return failed(writer.get());
    if (r != ARCHIVE_EOF) return failed(reader.get());
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return failed(writer.get());
  }
  if (status != ARCHIVE_EOF) return failed(reader.get());
  return ok();
}

}  // namespace

fs::path previous_tree(const fs::path& install_dir) {
  return install_dir.parent_path() / (install_dir.filename().string() + ".previous");
}

Result<fs::path> stage_release_tree(kel::updater::ByteView asset, const fs::path& install_dir, std::string_view version) {
  std::error_code ec;
  // Private (0700) until it is swapped in: nobody else may change what is about to run.
  std::string pattern = (install_dir.parent_path() / ("." + install_dir.filename().string() + ".update-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return fail(os_text(std::error_code(errno, std::generic_category())));
  const fs::path staged = pattern;
  auto drop = [&](std::string message) -> Result<fs::path> {
    fs::remove_all(staged, ec);
    return fail(std::move(message));
  };
  if (auto unpacked = unpack(asset, staged); !unpacked) return drop(unpacked.error());
  auto named = kel::read_file(staged / kTreeVersionFile);
  std::string_view text = named ? std::string_view(*named) : std::string_view();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!named || text != version) return drop("the update asset is not an install tree of version " + std::string(version));
  return staged;
}

Status swap_release_tree(const fs::path& staged, const fs::path& install_dir) {
  std::error_code ec;
  const fs::path previous = previous_tree(install_dir);
  fs::remove_all(previous, ec);
  if (ec) return fail(os_text(ec));
  fs::rename(install_dir, previous, ec);
  if (ec) return fail(os_text(ec));
  fs::rename(staged, install_dir, ec);
  if (ec) {
    std::error_code back;
    fs::rename(previous, install_dir, back);
    return fail(os_text(ec));
  }
  fs::permissions(install_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec, ec);
  return ok();
}

void remove_previous_tree(const fs::path& install_dir) {
  std::error_code ec;
  fs::remove_all(previous_tree(install_dir), ec);
}

std::optional<fs::path> running_install_tree() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  fs::path dir = exe.parent_path();
  if (!fs::is_regular_file(dir / kTreeVersionFile, ec)) return std::nullopt;
  return dir;
}

namespace {

// Replaces this process with the program of the new tree, with the same arguments. Answers only
// when that fails.
std::string exec_new_program(const fs::path& install_dir) {
  std::error_code ec;
  fs::path exe = install_dir / fs::read_symlink("/proc/self/exe", ec).filename();
  auto cmdline = kel::read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  if (cmdline) {
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
      auto end = rest.find('\0');
      args.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (args.empty()) args.push_back(exe.string());
  args[0] = exe.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
  return "could not start the updated program: " + std::error_code(errno, std::generic_category()).message();
}

}  // namespace

Installer tree_installer(const std::optional<fs::path>& install_dir) {
  return Installer{[install_dir](kel::updater::ByteView installer, std::string_view version) -> Status {
    if (!install_dir) return fail("This program was not installed from a release tree, so it cannot install updates.");
    auto staged = stage_release_tree(installer, *install_dir, version);
    if (!staged) return tl::unexpected(staged.error());
    if (auto swapped = swap_release_tree(*staged, *install_dir); !swapped) {
      std::error_code ec;
      fs::remove_all(*staged, ec);
      return swapped;
    }
    std::string failed = exec_new_program(*install_dir);
    // The new tree could not start: the running one goes back into place.
    std::error_code ec;
    fs::rename(*install_dir, *staged, ec);
    if (!ec) fs::rename(previous_tree(*install_dir), *install_dir, ec);
    fs::remove_all(*staged, ec);
    return fail(failed);
  }};
}

}  // namespace kel::updates
