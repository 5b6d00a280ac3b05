#include "kelvanto/core/fs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "kelvanto/testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemporary) {
  const kel::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  fs::path target = dir / "settings.json";
  ASSERT_TRUE(kel::write_file_atomic(target, "first version, rather long"));
  ASSERT_TRUE(kel::write_file_atomic(target, "second"));
  EXPECT_EQ(*kel::read_file(target), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, MissingFolderFailsWithOsText) {
  const kel::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  auto r = kel::write_file_atomic(dir / "nope" / "f.json", "x");
  ASSERT_FALSE(r);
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

TEST(ReadFileBytes, HoldsAtMostTheLimit) {
  const kel::testing::TempDir tmp;
  ASSERT_TRUE(kel::write_file_atomic(tmp.path() / "four", "1234"));
  const auto exact = kel::read_file_bytes(tmp.path() / "four", 4);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, (std::vector<std::uint8_t>{'1', '2', '3', '4'}));
  const auto over = kel::read_file_bytes(tmp.path() / "four", 3);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().too_large);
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
    EXPECT_EQ(name.size(), 22u);
    EXPECT_TRUE(name.starts_with(".kelvanto-video-"));
    EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 16), std::string::npos);
    ::close(f.fd);
  }
  EXPECT_EQ(kel::create_unique_file(dir / "missing", "x", 6).error().text, kel::os_error_text(ENOENT));
}
