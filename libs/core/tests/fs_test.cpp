#include "kelvanto/core/fs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const char* name) {
  fs::path dir = fs::temp_directory_path() / (std::string("kel-core-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemporary) {
  fs::path dir = fresh_dir("atomic");
  fs::path target = dir / "settings.json";
  ASSERT_TRUE(kel::write_file_atomic(target, "first version, rather long"));
  ASSERT_TRUE(kel::write_file_atomic(target, "second"));
  EXPECT_EQ(*kel::read_file(target), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, MissingFolderFailsWithOsText) {
  fs::path dir = fresh_dir("missing");
  auto r = kel::write_file_atomic(dir / "nope" / "f.json", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error 2)"), std::string::npos) << r.error();
}

TEST(AtomicWrite, FailedRenameLeavesOldFileWhole) {
  fs::path dir = fresh_dir("rename");
  fs::path target = dir / "busy";
  fs::create_directories(target / "child");  // a non-empty folder cannot be replaced by a file
  auto r = kel::write_file_atomic(target, "data");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(target / "child"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(ReadFile, FolderAndMissingAreErrors) {
  fs::path dir = fresh_dir("read");
  EXPECT_FALSE(kel::read_file(dir));
  EXPECT_FALSE(kel::read_file(dir / "absent"));
  ASSERT_TRUE(kel::write_file_in_place(dir / "a", "abc"));
  ASSERT_TRUE(kel::write_file_in_place(dir / "a", "d"));
  EXPECT_EQ(*kel::read_file(dir / "a"), "d");
}

}  // namespace

TEST(UniqueFile, ExclusiveWithThePrefixAndRandomCharacters) {
  fs::path dir = fresh_dir("unique");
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
