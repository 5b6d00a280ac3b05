/*
 * Checks file-name sanitising and the syncing of desktop launchers against real .desktop files in
 * a temporary folder. The fixture's entry() writes launchers, sync() applies a display name and
 * icon, and key(), list() and desktop_names() read the result back from disk. State passes from
 * one sync to the next through the launchers and the JSON list of managed names, so the order of
 * calls within a test matters. Tests that start programs by bare name also swap PATH for their
 * duration.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <optional>

#include "branding/shortcut_sync.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace kel::branding {
namespace {

namespace fs = std::filesystem;

// PATH for one test: launchers name the program as the desktop finds it.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
    // empty optional means PATH was not set at all, which is different from set but empty.
    if (const char* old = getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { old_ ? (void)::setenv("PATH", old_->c_str(), 1) : (void)::unsetenv("PATH"); }
  // A copy would restore PATH a second time, at the wrong moment.
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(SanitizeShortcutName, WindowsSafeAndNoDirectionTricks) {
  // Each forbidden character becomes one underscore, so "Team: A/B?" gives "Team_ A_B_". A name
  // with nothing left after trimming falls back to "Kelvanto". Device names are matched without
  // regard to case and by the part before the dot: "con.Brand" gets a prefix, while "COM0",
  // "COM10" and "CONSOLE" are ordinary names. Trailing dots go but a leading one stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Team: A/B?", "Team_ A_B_"},
      {"...", "Kelvanto"},
      {"   ", "Kelvanto"},
      {"", "Kelvanto"},
      {"aux", "_aux"},
      {"con.Brand", "_con.Brand"},
      {"COM1", "_COM1"},
      {"lpt\u00B9", "_lpt\u00B9"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"report.", "report"},
      {"report. . ", "report"},
      {".hidden", ".hidden"},
      {"a<b>c\"d|e*f\\g", "a_b_c_d_e_f_g"},
      {"tab\there\x7f", "tab_here_"},
      {"\u3000 Acme \u00A0", "Acme"},
      {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
      {"x\u2066y\u2069", "x_y_"},
      {std::string(130, 'n'), std::string(120, 'n')},
      // A character beyond U+FFFF counts twice: the 120th unit would split it, so it goes.
      {std::string(119, 'n') + "\U0001F600", std::string(119, 'n')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_shortcut_name(in), out) << in;
  EXPECT_EQ(shortcut_file_name("Brand"), "Brand.desktop");
}

class Shortcuts : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it in declaration order; it is also
  // destroyed last among these members.
  kel::testing::TempDir dir_;
  fs::path exe_ = dir_.path() / "bin" / "kelvanto-desktop";
  fs::path other_exe_ = dir_.path() / "bin" / "other";
  fs::path desktop_ = dir_.path() / "Desktop";
  fs::path list_ = dir_.path() / "cache" / "managed-links.json";
  fs::path icon_ = dir_.path() / "cache" / "logo.png";
  const std::string product_ = "Product";

  void SetUp() override {
    fs::create_directories(exe_.parent_path());
    fs::create_directories(desktop_);
    // The temporary stream closes at the end of the statement, so the file is complete on disk. It
    // gets no execute permission here; tests that look the program up through PATH set the mode
    // themselves.
    std::ofstream(exe_) << "#!/bin/sh\n";
    std::ofstream(other_exe_) << "#!/bin/sh\n";
  }
  // An existing file at the path is overwritten. `exec` is written as plain text, so callers may
  // pass a whole command line with arguments, not just a path.
  void entry(const fs::path& path, const fs::path& exec, const std::string& extra = "") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=" << path.stem().string() << "\nExec=" << exec.string()
                        << extra << "\n";
  }
  std::string key(const fs::path& path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
    return "<none>";
  }
  std::string list() {
    std::ifstream in(list_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> desktop_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(desktop_)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order. Sorting is by character code, so capitals come
    // before small letters and "product.desktop" ends up after "Note.txt".
    std::sort(names.begin(), names.end());
    return names;
  }
  // Only the display name varies between calls; passing product_ stands for having no brand.
  Status sync(const std::string& display) {
    return sync_desktop_link(desktop_, exe_, product_, display, icon_, list_);
  }
};

TEST_F(Shortcuts, ProductShortcutTakesTheBrandAndGivesItBack) {
  entry(desktop_ / "Product.desktop", exe_);
  ASSERT_TRUE(sync("Brand"));
  EXPECT_EQ(desktop_names(), std::vector<std::string>{"Brand.desktop"});
  EXPECT_EQ(key(desktop_ / "Brand.desktop", "Icon"), icon_.string());
  EXPECT_EQ(key(desktop_ / "Brand.desktop", "Name"), "Brand");
  // The list follows the rename. The next sync needs the current name there, because
  // "Brand.desktop" no longer matches the product name.
  EXPECT_EQ(list(), R"(["Brand.desktop"])");

  // The same brand again changes nothing.
  const auto before = fs::last_write_time(desktop_ / "Brand.desktop");
  ASSERT_TRUE(sync("Brand"));
  // An unchanged time checks that the launcher was not written again, which comparing its contents
  // could not show.
  EXPECT_EQ(fs::last_write_time(desktop_ / "Brand.desktop"), before);
  EXPECT_EQ(list(), R"(["Brand.desktop"])");

  // A second brand renames it again, and taking the brand away brings the product name back.
  ASSERT_TRUE(sync("Second"));
  EXPECT_EQ(desktop_names(), std::vector<std::string>{"Second.desktop"});
  ASSERT_TRUE(sync(product_));
  EXPECT_EQ(desktop_names(), std::vector<std::string>{"Product.desktop"});
  EXPECT_EQ(list(), R"(["Product.desktop"])");
}

TEST_F(Shortcuts, ASurplusProductShortcutBesideTheRenamedOneGoes) {
  entry(desktop_ / "Product.desktop", exe_);
  ASSERT_TRUE(sync("Brand"));
  entry(desktop_ / "Product.desktop", exe_);  // made again, say by a reinstall
  // Both launchers now start the same program. The already branded one is kept and the new product
  // one is removed, instead of the taken name being reported as a clash.
  ASSERT_TRUE(sync("Brand"));
  EXPECT_EQ(desktop_names(), std::vector<std::string>{"Brand.desktop"});
}

TEST_F(Shortcuts, ANameTakenByAnotherFileIsReportedAndNothingIsReplaced) {
  entry(desktop_ / "Product.desktop", exe_);
  entry(desktop_ / "Brand.desktop", other_exe_);
  auto r = sync("Brand");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Shortcut name is already in use: " + (desktop_ / "Brand.desktop").string());
  // The failed rename does not hold back the icon: the launcher keeps its old file name but still
  // gets the new picture. The list therefore goes on naming "Product.desktop", and the other
  // program's launcher keeps its Exec line.
  EXPECT_EQ(key(desktop_ / "Product.desktop", "Icon"), icon_.string());
  EXPECT_EQ(key(desktop_ / "Brand.desktop", "Exec"), other_exe_.string());
  EXPECT_EQ(list(), R"(["Product.desktop"])");
}

TEST_F(Shortcuts, OnlyPlainShortcutsOfThisProgramAreTouched) {
  entry(desktop_ / "Mine.desktop", exe_);                        // the user's own name: icon only
  entry(desktop_ / "Args.desktop", exe_.string() + " --flag");  // with arguments: left alone
  entry(desktop_ / "Codes.desktop", exe_.string() + " %U");     // field codes are no arguments
  entry(desktop_ / "Gone.desktop", dir_.path() / "missing");    // target gone: left alone
  entry(desktop_ / "product.desktop", exe_);                     // managed, case differs from the new name
  std::ofstream(desktop_ / "Note.txt") << "x";
  // No list file exists yet, so "product.desktop" can be recognised only by comparing it with the
  // product name without regard to case. A difference in case alone causes no rename.
  ASSERT_TRUE(sync("Product"));
  EXPECT_EQ(key(desktop_ / "Mine.desktop", "Icon"), icon_.string());
  EXPECT_EQ(key(desktop_ / "Codes.desktop", "Icon"), icon_.string());
  EXPECT_EQ(key(desktop_ / "Args.desktop", "Icon"), "<none>");
  EXPECT_EQ(key(desktop_ / "Gone.desktop", "Icon"), "<none>");
  EXPECT_EQ(desktop_names(), (std::vector<std::string>{"Args.desktop", "Codes.desktop", "Gone.desktop",
                                                       "Mine.desktop", "Note.txt", "product.desktop"}));
}

TEST_F(Shortcuts, AMissingDesktopFolderIsNoError) {
  fs::remove_all(desktop_);
  EXPECT_TRUE(sync("Brand"));
  // Without a desktop folder the sync succeeds and leaves no list behind either.
  EXPECT_FALSE(fs::exists(list_));
}

TEST_F(Shortcuts, ManagedListEntriesAreFiltered) {
  const std::string long_name = std::string(510, 'x') + ".desktop";
  // Names with either kind of slash, without the extension, with nothing before it, or too long
  // (518 characters here) are dropped. "A.DESKTOP" does not survive beside "A.desktop", and the
  // remaining names keep their order.
  EXPECT_EQ(filter_managed_names({"A.desktop", "a/b.desktop", "a\\b.desktop", "A.DESKTOP", "plain", long_name, ".desktop",
                                  "x.desktop"}),
            (std::vector<std::string>{"A.desktop", "x.desktop"}));
  fs::create_directories(list_.parent_path());
  // A bad name costs only that entry, but a non-string element, a non-array or trailing text
  // empties the whole result. The last text is valid JSON padded with 65,537 spaces, so it is
  // refused for its size alone.
  const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {R"(["A.desktop","b/c.desktop"])", {"A.desktop"}},
      {R"(["A.desktop",1])", {}},
      {R"({"a":"A.desktop"})", {}},
      {R"(["A.desktop"] x)", {}},
      {"[\"A.desktop\"" + std::string(65'537, ' ') + "]", {}},
  };
  for (const auto& [text, names] : files) {
    // Truncating replaces the previous case, and the stream closes before the list is read.
    std::ofstream(list_, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(read_managed_names(list_), names) << text.substr(0, 40);
  }
  // A name kept in the list is renamed like the product name.
  std::ofstream(list_, std::ios::trunc) << R"(["Old Brand.desktop"])";
  entry(desktop_ / "Old Brand.desktop", exe_);
  ASSERT_TRUE(sync("New"));
  EXPECT_EQ(desktop_names(), std::vector<std::string>{"New.desktop"});
}

TEST_F(Shortcuts, LaunchersKeepTheirModeNamesAndTranslationsThroughABrand) {
  // A launcher as desktops make them: executable, translated, started through PATH.
  const ScopedPath path(exe_.parent_path().string() + ":/usr/bin:/bin");
  // SetUp creates the program without execute permission, and a PATH lookup accepts only
  // executable files.
  fs::permissions(exe_, fs::perms(0755));
  const fs::path launcher = desktop_ / "Product.desktop";
  std::ofstream(launcher) << "[Desktop Entry]\nType=Application\nName=Product\nName[zh_CN]=\u4EA7\u54C1\n"
                             "Exec=kelvanto-desktop %U\n";
  fs::permissions(launcher, fs::perms(0755));

  const auto status = sync("Team: A/B?");
  ASSERT_TRUE(status) << status.error();
  const fs::path branded = desktop_ / "Team_ A_B_.desktop";
  ASSERT_TRUE(fs::exists(branded));
  EXPECT_EQ(fs::status(branded).permissions(), fs::perms(0755));
  // Only the file name is sanitised; the Name key keeps the display text with its colon, slash and
  // question mark.
  EXPECT_EQ(key(branded, "Name"), "Team: A/B?");
  EXPECT_EQ(key(branded, "Name[zh_CN]"), "<none>") << "a translation would show the old name";
  EXPECT_EQ(key(branded, "Icon"), icon_.string());

  const auto back = sync(product_);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(desktop_names(), std::vector<std::string>{"Product.desktop"});
  EXPECT_EQ(fs::status(launcher).permissions(), fs::perms(0755));
  EXPECT_EQ(key(launcher, "Name"), "Product");
  // The translation disappears while the brand is shown, yet must return unchanged, so applying a
  // brand may not lose it for good.
  EXPECT_EQ(key(launcher, "Name[zh_CN]"), "\u4EA7\u54C1");
}

TEST_F(Shortcuts, ExecLinesAreFollowedAsTheDesktopStartsThem) {
  const fs::path user_bin = dir_.path() / "home-bin";
  fs::create_directories(user_bin);
  fs::create_symlink(exe_, user_bin / "kel");
  fs::permissions(exe_, fs::perms(0755));
  const ScopedPath path(user_bin.string() + ":/usr/bin:/bin");
  // Launchers may reach the program through a link, such as "kel" in the user's folder, so the
  // comparison needs the resolved path on this side.
  const auto exe = platform::canonical_path(exe_);
  ASSERT_TRUE(exe);
  // The flag says whether the line counts as a plain start of this program. Options and
  // assignments belonging to env are skipped to find the real program, but "--flag" after it is an
  // argument and prevents a match.
  const std::vector<std::pair<std::string, bool>> lines = {
      {"kel %U", true},                                      // through PATH, a link in the user's bin folder
      {"env LANG=zh_CN.UTF-8 " + exe_.string() + " %U", true},  // assignments are no arguments
      {"/usr/bin/env -u DISPLAY -- kel", true},
      {"env " + exe_.string() + " --flag", false},           // an argument of the program
      {"env", false},
      {"not-on-path", false},
  };
  for (const auto& [exec, matches] : lines) {
    entry(desktop_ / "E.desktop", exec);
    auto info = platform::read_shell_link(desktop_ / "E.desktop");
    // Reading must succeed even for "env" alone or a name not on PATH; those lines are turned down
    // by the comparison below, not by the reader.
    ASSERT_TRUE(info) << exec;
    EXPECT_EQ(same_link_target(*info, *exe), matches) << exec;
  }
}

TEST_F(Shortcuts, NestedProgramFoldersAreReIconedWithoutFollowingLinks) {
  const auto programs = dir_.path() / "applications";
  const auto outside = dir_.path() / "outside";
  entry(programs / "Top.desktop", exe_);
  entry(programs / "Media" / "Deep" / "Nested.desktop", exe_);
  entry(programs / "Other.desktop", other_exe_);
  entry(outside / "Linked.desktop", exe_);
  // The link leads to a folder holding a launcher of this very program, so only the refusal to
  // follow links keeps that launcher's icon unset.
  fs::create_directory_symlink(outside, programs / "link");
  ASSERT_TRUE(sync_links_in_folder(programs, exe_, icon_));
  EXPECT_EQ(key(programs / "Top.desktop", "Icon"), icon_.string());
  EXPECT_EQ(key(programs / "Media" / "Deep" / "Nested.desktop", "Icon"), icon_.string());
  EXPECT_EQ(key(programs / "Other.desktop", "Icon"), "<none>");
  EXPECT_EQ(key(outside / "Linked.desktop", "Icon"), "<none>");
  EXPECT_EQ(key(programs / "Top.desktop", "Name"), "Top") << "folders other than the desktop keep their names";
  // A missing folder counts as success, as it does for the desktop.
  EXPECT_TRUE(sync_links_in_folder(dir_.path() / "none", exe_, icon_));
}

}  // namespace
}  // namespace kel::branding
