// Installing a release tree: unpacked beside the running tree, checked, swapped by rename.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "updates/install.hpp"

namespace kel::updates {
namespace {

namespace fs = std::filesystem;
using kel::testing::TempDir;

class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_.path() / "kelvanto";
    write(install_ / "VERSION", "140.0.0\n");
    write(install_ / "kelvanto-desktop", "old program");
  }
  static void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(kel::write_file_atomic(p, text));
  }
  // A gzip-compressed tar of `tree` (made by tar, as the release tool does), or with `extra`
  // passed to tar, in a folder of its own.
  fs::path pack(const fs::path& tree, const std::string& extra = "") {
    fs::path out = assets_.path() / (std::to_string(++packed_) + ".tar.gz");
    std::string cmd = "tar -czf '" + out.string() + "' -C '" + tree.string() + "' " + extra + " . 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }
  std::vector<std::string> beside() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  TempDir assets_;
  int packed_ = 0;
  fs::path install_;
};

TEST_F(InstallTree, StagesChecksAndSwaps) {
  const fs::path next = dir_.path() / "src";
  write(next / "VERSION", "140.0.1\n");
  write(next / "kelvanto-desktop", "new program");
  auto asset = pack(next);
  fs::remove_all(next);

  auto staged = stage_release_tree(asset, install_, "140.0.1");
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(fs::status(*staged).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(*kel::read_file(install_ / "kelvanto-desktop"), "old program");

  ASSERT_TRUE(swap_release_tree(*staged, install_, "140.0.1"));
  EXPECT_EQ(*kel::read_file(install_ / "kelvanto-desktop"), "new program");
  EXPECT_EQ(fs::status(install_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(*kel::read_file(previous_tree(install_) / "kelvanto-desktop"), "old program");
  EXPECT_EQ(beside(), (std::vector<std::string>{".kelvanto.update-journal", ".kelvanto.update-previous", "kelvanto"}));

  // Started again before the new version confirmed its start: the old tree comes back.
  bool changed = false;
  auto said = recover_interrupted_install(install_, &changed);
  EXPECT_EQ(said, (std::vector<std::string>{"Kelvanto 140.0.1 never confirmed its start; version 140.0.0 was put back",
                                            "Kelvanto removed .kelvanto.update-previous left by an interrupted update"}));
  EXPECT_TRUE(changed);
  EXPECT_EQ(*kel::read_file(install_ / "kelvanto-desktop"), "old program");
  EXPECT_EQ(beside(), std::vector<std::string>{"kelvanto"});
  EXPECT_TRUE(recover_interrupted_install(install_, &changed).empty());
  EXPECT_FALSE(changed);
}

TEST_F(InstallTree, RecoveryTakesWhatOnlyAnInstallLeft) {
  // A folder of the user's own under the name older installs used for the previous tree, a
  // temporary of another program, and what an install killed while writing its journal left:
  // its own temporary, or (an older install) a plain one holding the journal.
  write(dir_.path() / "kelvanto.previous" / "notes.txt", "mine");
  write(dir_.path() / ".tmpOther1", "another program's temporary");
  write(dir_.path() / ".kelvanto.update-journal.tmpAbC123", "{\"version\":");
  write(dir_.path() / ".tmpXyZ789", R"({"version":"140.0.1","staged":".kelvanto.update-Q1w2E3"})");
  auto said = recover_interrupted_install(install_);
  EXPECT_EQ(said.size(), 2u);
  EXPECT_EQ(beside(), (std::vector<std::string>{".tmpOther1", "kelvanto", "kelvanto.previous"}));

  // An update installed and confirmed keeps the user's folder too.
  const fs::path next = dir_.path() / "src";
  write(next / "VERSION", "140.0.1\n");
  auto staged = stage_release_tree(pack(next), install_, "140.0.1");
  fs::remove_all(next);
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(swap_release_tree(*staged, install_, "140.0.1"));
  EXPECT_EQ(*kel::read_file(dir_.path() / "kelvanto.previous" / "notes.txt"), "mine");
  recover_interrupted_install(install_);
  EXPECT_EQ(beside(), (std::vector<std::string>{".tmpOther1", "kelvanto", "kelvanto.previous"}));
  EXPECT_EQ(*kel::read_file(install_ / "VERSION"), "140.0.0\n");
}

TEST_F(InstallTree, AnOlderInstallsPreviousTreeIsPutBack) {
  // An install of an older version: its journal names no previous folder, the old tree waits
  // as "<tree>.previous" and the new one is in place.
  fs::rename(install_, dir_.path() / "kelvanto.previous");
  write(install_ / "VERSION", "140.0.1\n");
  write(dir_.path() / ".kelvanto.update-journal", R"({"version":"140.0.1","staged":".kelvanto.update-AbC123"})");
  bool changed = false;
  auto said = recover_interrupted_install(install_, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(said.front(), "Kelvanto 140.0.1 never confirmed its start; version 140.0.0 was put back");
  EXPECT_EQ(*kel::read_file(install_ / "kelvanto-desktop"), "old program");
  EXPECT_EQ(beside(), std::vector<std::string>{"kelvanto"});
}

TEST_F(InstallTree, RefusedAssetsLeaveNothingBehind) {
  const fs::path next = dir_.path() / "src";
  write(next / "VERSION", "140.0.0\n");
  write(next / "kelvanto-desktop", "new program");
  const auto wrong_version = pack(next);
  const auto escaping = pack(next, "--transform='s,^./kelvanto-desktop,../escaped,'");
  const fs::path not_archive = assets_.path() / "no.tar.gz";
  ASSERT_TRUE(kel::write_file_atomic(not_archive, "no"));
  fs::remove_all(next);

  const struct {
    const char* name;
    fs::path asset;
    const char* error;
  } cases[] = {
      {"another version", wrong_version, "the update asset is not an install tree of version 140.0.1"},
      {"an entry outside the tree", escaping, "the update asset could not be unpacked"},
      {"not an archive", not_archive, "the update asset could not be unpacked"},
  };
  for (const auto& c : cases) {
    auto staged = stage_release_tree(c.asset, install_, "140.0.1");
    ASSERT_FALSE(staged) << c.name;
    EXPECT_EQ(staged.error().rfind(c.error, 0), 0u) << c.name << ": " << staged.error();
    EXPECT_EQ(beside(), std::vector<std::string>{"kelvanto"}) << c.name;
    EXPECT_EQ(*kel::read_file(install_ / "kelvanto-desktop"), "old program");
  }
}

TEST_F(InstallTree, AFolderThatCannotBeWrittenSaysWhatToDo) {
  const fs::path next = dir_.path() / "src";
  write(next / "VERSION", "140.0.1\n");
  const auto asset = pack(next);
  fs::remove_all(next);
  // The immutable flag refuses the staging folder to root too.
  const std::string folder = dir_.path().string();
  if (std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no immutable flag here";
  auto staged = stage_release_tree(asset, install_, "140.0.1");
  std::system(("chattr -i '" + folder + "'").c_str());
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), kInstallFolderNotWritable);
  EXPECT_EQ(beside(), std::vector<std::string>{"kelvanto"});
}

TEST_F(InstallTree, WithoutAReleaseTreeNothingIsInstalled) {
  auto installer = tree_installer(std::nullopt);
  auto r = installer.launch(assets_.path() / "none.tar.gz", "140.0.1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This program was not installed from a release tree, so it cannot install updates.");
}

}  // namespace
}  // namespace kel::updates
