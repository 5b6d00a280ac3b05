/*
 * Exercises the tray's picture folder on a real file system: which file names count as its
 * pictures, when the folder is accepted, and what a sweep removes. The fixture gives each folder
 * test a private temporary root and deletes it afterwards. The tests lay out files and permissions
 * below that root, call the functions, then look at what is left on disk.
 */
#include "tray_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace {

namespace fs = std::filesystem;
using kel::fw::gtk::is_tray_icon_file;
using kel::fw::gtk::own_icon_folder;
using kel::fw::gtk::sweep_stale_tray_icons;

class TrayFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tray-files-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array. It
    // creates the directory with mode 0700.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // Removing the tree needs read, write and search rights on the root, so they are added back
    // first.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  static void put(const fs::path& dir, const std::set<std::string>& names) {
    fs::create_directories(dir);
    for (const auto& name : names) std::ofstream(dir / name) << "left behind";
  }
  static std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
    return out;
  }
  fs::path root_;
};

TEST(TrayIconFile, OnlyTheTraysNumberedPictures) {
  for (const char* name : {"kelvanto-tray-1.png", "kelvanto-tray-42.png"}) EXPECT_TRUE(is_tray_icon_file(name, "kelvanto-tray")) << name;
  // Each name breaks the pattern in one place: no number, a letter for the number, something after
  // the extension, another prefix, upper case, a missing hyphen.
  for (const char* name : {"kelvanto-tray-.png", "kelvanto-tray-x.png", "kelvanto-tray-1.png.bak", "other-tray-1.png",
                           "kelvanto-tray-1.PNG", "kelvanto-tray1.png"}) {
    EXPECT_FALSE(is_tray_icon_file(name, "kelvanto-tray")) << name;
  }
}

TEST_F(TrayFolder, SweepsStalePicturesOfItsOwnFolderOnly) {
  const fs::path dir = root_ / "app" / "tray";
  put(dir, {"kelvanto-tray-1.png", "kelvanto-tray-7.png", "kelvanto-tray-x.png", "notes.txt"});
  // Both levels are set to 0700 explicitly, because create_directories leaves modes that depend on
  // the umask and a parent others may write in is grounds for refusal.
  fs::permissions(root_ / "app", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  sweep_stale_tray_icons(dir, "kelvanto-tray");
  EXPECT_EQ(names(dir), (std::set<std::string>{"kelvanto-tray-x.png", "notes.txt"}));
}

TEST_F(TrayFolder, AMissingFolderIsMadeForThisUserAlone) {
  const fs::path dir = root_ / "app" / "tray";
  ASSERT_TRUE(own_icon_folder(dir));
  // lstat does not follow a link, so the mode checked is that of the entry itself.
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TrayFolder, AFolderLeadingElsewhereOrOpenToOthersIsNeitherUsedNorEmptied) {
  const std::set<std::string> pictures = {"kelvanto-tray-3.png"};
  const fs::path elsewhere = root_ / "elsewhere";
  put(elsewhere, pictures);
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  struct Case {
    const char* name;
    fs::path dir;
    fs::path holds;  // where the pictures that must stay are
    std::function<void()> make;
  } cases[] = {
      {"the folder is a link", root_ / "a" / "tray", elsewhere,
       [&] {
         fs::create_directories(root_ / "a");
         fs::permissions(root_ / "a", fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(elsewhere, root_ / "a" / "tray");
       }},
      {"its parent is a link", root_ / "b" / "tray", elsewhere / "tray",
       [&] {
         // Here the tray folder is a real directory with mode 0700, so the linked parent is the
         // only ground for refusal.
         put(elsewhere / "tray", pictures);
         fs::permissions(elsewhere / "tray", fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(elsewhere, root_ / "b");
       }},
      {"others may write in it", root_ / "c" / "tray", root_ / "c" / "tray",
       [&] {
         put(root_ / "c" / "tray", pictures);
         fs::permissions(root_ / "c", fs::perms::owner_all, fs::perm_options::replace);
         fs::permissions(root_ / "c" / "tray", fs::perms::all, fs::perm_options::replace);
       }},
      {"others may write in its parent", root_ / "d" / "tray", root_ / "d" / "tray",
       [&] {
         put(root_ / "d" / "tray", pictures);
         fs::permissions(root_ / "d", fs::perms::all, fs::perm_options::replace);
         fs::permissions(root_ / "d" / "tray", fs::perms::owner_all, fs::perm_options::replace);
       }},
  };
  for (const auto& c : cases) {
    // The picture's name matches the sweep's pattern, so it survives only because the folder is
    // refused.
    c.make();
    EXPECT_FALSE(own_icon_folder(c.dir)) << c.name;
    sweep_stale_tray_icons(c.dir, "kelvanto-tray");
    EXPECT_TRUE(fs::exists(c.holds / "kelvanto-tray-3.png")) << c.name;
  }
}

}  // namespace
