/*
 * Checks the file helpers on real files: atomic replacement, capped reads, uniquely named and
 * unnamed files, and the sweep of leftover temporaries. Tests work in a fresh folder of their own,
 * so counting its entries is enough to show whether a helper left something behind.
 */
#include "kelvanto/core/fs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>

#include "kelvanto/testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemporary) {
  const kel::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  fs::path target = dir / "settings.json";
  ASSERT_TRUE(kel::write_file_atomic(target, "first version, rather long"));
  // The second text is shorter than the first, so an overwrite in place without truncation would
  // leave a tail and fail the comparison.
  ASSERT_TRUE(kel::write_file_atomic(target, "second"));
  EXPECT_EQ(*kel::read_file(target), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// One mode is wider and the other narrower, so no single fixed mode given to the replacement could
// pass both checks. The modes are set after the first write, since it is the rewrite that must
// carry them over.
TEST(AtomicWrite, ARewriteKeepsTheFileMode) {
  const kel::testing::TempDir tmp;
  const fs::path launcher = tmp.path() / "app.desktop";
  const fs::path secret = tmp.path() / "token";
  ASSERT_TRUE(kel::write_file_atomic(launcher, "one"));
  ASSERT_TRUE(kel::write_file_atomic(secret, "one"));
  fs::permissions(launcher, fs::perms(0755));
  fs::permissions(secret, fs::perms(0600));
  ASSERT_TRUE(kel::write_file_atomic(launcher, "two"));
  ASSERT_TRUE(kel::write_file_atomic(secret, "two"));
  EXPECT_EQ(fs::status(launcher).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(secret).permissions(), fs::perms(0600));
  EXPECT_EQ(*kel::read_file(launcher), "two");
}

TEST(AtomicWrite, MissingFolderFailsWithOsText) {
  const kel::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  auto r = kel::write_file_atomic(dir / "nope" / "f.json", "x");
  ASSERT_FALSE(r);
  // Error 2 is ENOENT: the parent folder is missing and is not created on the way.
  EXPECT_NE(r.error().find("(os error 2)"), std::string::npos) << r.error();
}

TEST(AtomicWrite, FailedRenameLeavesOldFileWhole) {
  const kel::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  fs::path target = dir / "busy";
  fs::create_directories(target / "child");  // a non-empty folder cannot be replaced by a file
  auto r = kel::write_file_atomic(target, "data");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(target / "child"));
  // The one entry is the folder itself, so the failed write has also removed its temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(ReadFile, FolderAndMissingAreErrors) {
  const kel::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  EXPECT_FALSE(kel::read_file(dir));
  EXPECT_FALSE(kel::read_file(dir / "absent"));
  ASSERT_TRUE(kel::write_file_atomic(dir / "a", "abc"));
  ASSERT_TRUE(kel::write_file_atomic(dir / "a", "d"));
  EXPECT_EQ(*kel::read_file(dir / "a"), "d");
}

// The limit is inclusive: four bytes pass with a limit of 4 and fail as too_large with 3.
TEST(ReadFileBytes, HoldsAtMostTheLimit) {
  const kel::testing::TempDir tmp;
  ASSERT_TRUE(kel::write_file_atomic(tmp.path() / "four", "1234"));
  const auto exact = kel::read_file_bytes(tmp.path() / "four", 4);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, (std::vector<std::uint8_t>{'1', '2', '3', '4'}));
  const auto over = kel::read_file_bytes(tmp.path() / "four", 3);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().too_large);
  // This file was never made, so the system's "not found" must come through even with a limit of
  // 0.
  EXPECT_TRUE(kel::read_file_bytes(tmp.path() / "empty-limit-0", 0).error().text.find("os error 2") !=
              std::string::npos);
  EXPECT_FALSE(kel::read_file_bytes(tmp.path(), 10).error().too_large);  // a folder is a system error
  // Files whose size the system does not know in advance are read to their end.
  const auto proc = kel::read_file_bytes("/proc/self/status", 1 << 20);
  ASSERT_TRUE(proc);
  EXPECT_GT(proc->size(), 0u);
}

}  // namespace

TEST(UniqueFile, ExclusiveWithThePrefixAndRandomCharacters) {
  const kel::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  auto a = kel::create_unique_file(dir, ".kelvanto-video-", 6);
  auto b = kel::create_unique_file(dir, ".kelvanto-video-", 6);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  for (const auto& f : {*a, *b}) {
    const std::string name = f.path.filename().string();
    // The prefix has 16 characters and 6 random ones follow, which makes 22; the character check
    // below therefore starts at index 16.
    EXPECT_EQ(name.size(), 22u);
    EXPECT_TRUE(name.starts_with(".kelvanto-video-"));
    EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 16), std::string::npos);
    ::close(f.fd);
  }
  // A missing folder is reported at once as ENOENT.
  EXPECT_EQ(kel::create_unique_file(dir / "missing", "x", 6).error().text, kel::os_error_text(ENOENT));
}

TEST(UnnamedFile, HasNoNameUntilItIsGivenOne) {
  const kel::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  auto fd = kel::create_unnamed_file(dir);
  // Support depends on the file system under the temporary folder, so its absence skips the test.
  // Other errors fail it on the next line.
  if (!fd && kel::unnamed_files_unsupported(fd.error())) GTEST_SKIP() << "no unnamed files here";
  ASSERT_TRUE(fd);
  ASSERT_EQ(kel::write_all_fd(*fd, "whole"), 0);
  // The data is already written, yet the folder still lists nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
  // Naming works through the open descriptor, so it must come before the close.
  auto named = kel::name_unnamed_file(*fd, dir, ".tmp", 6);
  ::close(*fd);
  ASSERT_TRUE(named) << named.error().text;
  EXPECT_EQ(named->parent_path(), dir);
  // Four characters of ".tmp" and six random ones.
  EXPECT_EQ(named->filename().string().size(), 10u);
  EXPECT_EQ(*kel::read_file(*named), "whole");
  EXPECT_EQ(kel::create_unnamed_file(dir / "missing").error(), ENOENT);
}

// A name matches only with the exact prefix and exactly six characters after it: "short" has five,
// "AbC1234" seven, and "tmpAbC123" lacks the dot. ".tmpFolder" does match, but it is a folder and
// stays.
TEST(SweepTemporaries, OnlyNamesOfTheFormAndOnlyStaleOnesWhenAsked) {
  const kel::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  for (const char* name : {".tmpAbC123", ".tmpzzzzzz", ".tmpshort", ".tmpAbC1234", "tmpAbC123", "record.json"})
    ASSERT_TRUE(kel::write_file_atomic(dir / name, "x"));
  fs::create_directory(dir / ".tmpFolder");
  fs::last_write_time(dir / ".tmpAbC123", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Only the file set back by an hour is older than ten minutes. The equally well-formed
  // ".tmpzzzzzz" is fresh and goes in the next sweep, which gives no age.
  EXPECT_EQ(kel::sweep_temporaries(dir, ".tmp", 6, std::chrono::minutes(10)), 1u);
  EXPECT_FALSE(fs::exists(dir / ".tmpAbC123"));
  EXPECT_EQ(kel::sweep_temporaries(dir, ".tmp", 6), 1u);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".tmpshort", ".tmpAbC1234", "tmpAbC123", "record.json", ".tmpFolder"}));
  EXPECT_EQ(kel::sweep_temporaries(dir / "missing", ".tmp", 6), 0u);
}
