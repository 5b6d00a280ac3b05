/*
 * Exercises the installer cache on a real file system: where it lives, which files count as
 * usable, and how it is replaced. Most tests work in a temporary folder, write through the
 * library, then read back and list the folder to show that no temporary names remain. Failure
 * cases also confirm that the earlier cache content survives. The path test changes process-wide
 * environment variables, so it restores them through a guard.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/updater/installer_cache.hpp"
#include "synthetic.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace {

using kel::testing::TempDir;

namespace fs = std::filesystem;
using kel::updater::Bytes;
using kel::updater::kMaxCacheSize;
using kel::updater::read_installer_cache;
using kel::updater::write_installer_cache;

void sized_file(const fs::path& path, std::uint64_t size) {
  // resize_file needs an existing file, so an empty one is created first; an existing file would
  // be truncated.
  std::ofstream(path).close();
  fs::resize_file(path, size);  // sparse: no disk space needed
}

// Directory iteration has no fixed order, so the names are sorted before comparison. Names that
// begin with a dot come before "bundle".
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Restores one environment variable when the scope ends, even if an assertion returns early. The
// optional keeps an unset variable apart from one set to an empty string. Only the name pointer is
// stored, so the name must outlive the guard; string literals do.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // The value is copied because a later setenv or unsetenv may invalidate the pointer that
    // getenv returned.
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(InstallerCachePath, FollowsTheLocalDataFolder) {
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
  EXPECT_EQ(kel::updater::update_cache_file("/data"),
            fs::path("/data/com.kelvanto.desktop.qvm.media/updater/bundle"));
  setenv("XDG_DATA_HOME", "/x/share", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(kel::updater::local_data_dir(), fs::path("/x/share"));
  // A relative XDG_DATA_HOME is ignored and gives the same answer as an unset one, namely the
  // fallback below HOME.
  setenv("XDG_DATA_HOME", "relative/share", 1);
  EXPECT_EQ(kel::updater::local_data_dir(), fs::path("/home/u/.local/share"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(kel::updater::local_data_dir(), fs::path("/home/u/.local/share"));
  // With neither variable set there is no folder to derive, which is reported as nullopt and not
  // as a made-up path.
  unsetenv("HOME");
  EXPECT_EQ(kel::updater::local_data_dir(), std::nullopt);
}

TEST(InstallerCacheRead, OnlyAWholeUsableFileCounts) {
  TempDir dir;
  const fs::path file = dir.path() / "bundle";

  // A missing file keeps the system's own error text, while the cases below exist but are unusable
  // and share one fixed message.
  auto missing = read_installer_cache(file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case refused[] = {
      {"folder", [&] { fs::create_directory(file); }},
      {"empty file", [&] { sized_file(file, 0); }},
      {"1 GiB and one byte", [&] { sized_file(file, kMaxCacheSize + 1); }},
      {"link to a folder", [&] { fs::create_directory(dir.path() / "d"); fs::create_symlink(dir.path() / "d", file); }},
  };
  for (const auto& c : refused) {
    // Each case needs the path free. remove_all deletes a link without following it, so the linked
    // folder d has to be removed separately.
    fs::remove_all(file);
    fs::remove_all(dir.path() / "d");
    c.make();
    auto read = read_installer_cache(file);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), "no reusable installer cache") << c.name;
  }

  fs::remove_all(file);
  fs::remove_all(dir.path() / "d");
  const Bytes content = kel::updater::synthetic::random_bytes(100000, 1);
  ASSERT_TRUE(write_installer_cache(dir.path() / "real", content));
  // A link is not refused as such: what it points to decides, so a link to a regular file reads
  // like the file itself.
  fs::create_symlink(dir.path() / "real", file);
  auto linked = read_installer_cache(file);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(*linked, content);
}

TEST(InstallerCacheRead, ExactlyOneGibIsUsed) {
  TempDir dir;
  // The limit is inclusive. This size passes, while the same size plus one byte is refused in the
  // test above.
  sized_file(dir.path() / "bundle", kMaxCacheSize);
  auto read = read_installer_cache(dir.path() / "bundle");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), kMaxCacheSize);
}

TEST(InstallerCacheWrite, ReplacesInOneStep) {
  TempDir dir;
  const fs::path file = kel::updater::update_cache_file(dir.path());
  const Bytes first = kel::updater::synthetic::random_bytes(5000, 1);
  const Bytes second = kel::updater::synthetic::random_bytes(7000, 2);
  ASSERT_TRUE(write_installer_cache(file, first));  // creates the missing folders
  EXPECT_EQ(*read_installer_cache(file), first);
  ASSERT_TRUE(write_installer_cache(file, second));
  EXPECT_EQ(*read_installer_cache(file), second);
  // A single remaining name shows that neither write left its temporary file beside the cache.
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"bundle"});
}

TEST(InstallerCacheWrite, FailuresLeaveTheOldCache) {
  TempDir dir;
  const fs::path file = dir.path() / "bundle";
  const Bytes old = kel::updater::synthetic::random_bytes(3000, 3);
  ASSERT_TRUE(write_installer_cache(file, old));

  // Over the limit: refused before anything is touched. The buffer is never read, so its pages
  // are never backed by memory.
  std::unique_ptr<std::uint8_t[]> huge(new std::uint8_t[kMaxCacheSize + 1]);
  auto too_big = write_installer_cache(file, {huge.get(), kMaxCacheSize + 1});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "installer exceeds cache size limit");
  EXPECT_EQ(*read_installer_cache(file), old);

  // A bare file name has an empty parent path, so there is no folder to create or to hold the
  // temporary file.
  auto no_parent = write_installer_cache("bundle", old);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "update cache has no parent");

  // Here the parent is the existing cache file, so it cannot serve as a folder. Only the presence
  // of a system error is checked, not its number.
  auto parent_is_file = write_installer_cache(file / "bundle", old);
  ASSERT_FALSE(parent_is_file);
  EXPECT_NE(parent_is_file.error().find("(os error "), std::string::npos) << parent_is_file.error();

  // A folder in the way of the rename: the move fails and the temporary file is removed.
  const fs::path blocked = dir.path() / "blocked";
  // The inner folder keeps the target non-empty, and a regular file cannot be renamed over a
  // directory.
  fs::create_directories(blocked / "inside");
  auto persist = write_installer_cache(blocked, old);
  ASSERT_FALSE(persist);
  EXPECT_EQ(persist.error().rfind("failed to persist temporary file: ", 0), 0u) << persist.error();
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocked", "bundle"}));
  EXPECT_EQ(*read_installer_cache(file), old);
}

TEST(InstallerCacheRetain, TheCacheBecomesASecondNameOfTheDownloadedFile) {
  TempDir dir;
  const fs::path file = kel::updater::update_cache_file(dir.path());
  const Bytes old = kel::updater::synthetic::random_bytes(3000, 3);
  ASSERT_TRUE(write_installer_cache(file, old));
  const Bytes fresh = kel::updater::synthetic::random_bytes(9000, 4);
  fs::path downloaded;
  {
    // The download is written in the cache's own folder, which keeps both names on one file
    // system, as a hard link requires.
    auto installer = kel::updater::write_installer_file(file.parent_path(), fresh);
    ASSERT_TRUE(installer) << installer.error();
    downloaded = installer->path();
    EXPECT_EQ(installer->size(), fresh.size());
    // Retaining replaces the old 3000-byte cache but leaves the installer object in charge of its
    // own name, so both names exist until the scope closes.
    ASSERT_TRUE(kel::updater::retain_installer_file(file, *installer));
    EXPECT_TRUE(fs::equivalent(file, installer->path()));  // one file, nothing written twice
    EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{downloaded.filename().string(), "bundle"}));
  }
  // The download's own name goes with its owner; the cache stays.
  EXPECT_FALSE(fs::exists(downloaded));
  EXPECT_EQ(*read_installer_cache(file), fresh);
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"bundle"});

  // What a previous run left half-fetched goes at the next start; the cache and others stay.
  ASSERT_TRUE(kel::write_file_atomic(file.parent_path() / ".download-Stale1", "half"));
  ASSERT_TRUE(kel::write_file_atomic(file.parent_path() / ".download-notes.txt", "mine"));
  // The prefix alone does not mark a file as stale: .download-Stale1 is removed, while
  // .download-notes.txt has the same prefix and stays.
  kel::updater::remove_stale_downloads(file.parent_path());
  EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{".download-notes.txt", "bundle"}));

  // Too large for the cache, and a folder in the way: the old cache stays, no name is left.
  const kel::updater::InstallerFile huge(dir.path() / "huge", kMaxCacheSize + 1);
  // Nothing was created at the huge path, so the refusal rests on the size recorded in the object,
  // one byte over the limit.
  auto too_big = kel::updater::retain_installer_file(file, huge);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "installer exceeds cache size limit");
  auto small = kel::updater::write_installer_file(dir.path(), fresh);
  fs::create_directories(dir.path() / "blocked" / "inside");
  auto persist = kel::updater::retain_installer_file(dir.path() / "blocked", *small);
  ASSERT_FALSE(persist);
  EXPECT_EQ(persist.error().rfind("failed to persist temporary file: ", 0), 0u) << persist.error();
  // Neither refusal touched the cache, which still holds the 9000 bytes retained earlier.
  EXPECT_EQ(*read_installer_cache(file), fresh);
}

}  // namespace
