#include <gtest/gtest.h>

#include <fstream>

#include "branding/shortcut_sync.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace kel::branding {
namespace {

namespace fs = std::filesystem;

TEST(SanitizeShortcutName, WindowsSafeAndNoDirectionTricks) {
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
    std::ofstream(exe_) << "#!/bin/sh\n";
    std::ofstream(other_exe_) << "#!/bin/sh\n";
  }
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
    std::sort(names.begin(), names.end());
    return names;
  }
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
  EXPECT_EQ(list(), R"(["Brand.desktop"])");

  // The same brand again changes nothing.
  const auto before = fs::last_write_time(desktop_ / "Brand.desktop");
  ASSERT_TRUE(sync("Brand"));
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
  ASSERT_TRUE(sync("Brand"));
  EXPECT_EQ(desktop_names(), std::vector<std::string>{"Brand.desktop"});
}

TEST_F(Shortcuts, ANameTakenByAnotherFileIsReportedAndNothingIsReplaced) {
  entry(desktop_ / "Product.desktop", exe_);
  entry(desktop_ / "Brand.desktop", other_exe_);
  auto r = sync("Brand");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Shortcut name is already in use: " + (desktop_ / "Brand.desktop").string());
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
  EXPECT_FALSE(fs::exists(list_));
}

TEST_F(Shortcuts, ManagedListEntriesAreFiltered) {
  const std::string long_name = std::string(510, 'x') + ".desktop";
  EXPECT_EQ(filter_managed_names({"A.desktop", "a/b.desktop", "a\\b.desktop", "A.DESKTOP", "plain", long_name, ".desktop",
                                  "x.desktop"}),
            (std::vector<std::string>{"A.desktop", "x.desktop"}));
  fs::create_directories(list_.parent_path());
  const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {R"(["A.desktop","b/c.desktop"])", {"A.desktop"}},
      {R"(["A.desktop",1])", {}},
      {R"({"a":"A.desktop"})", {}},
      {R"(["A.desktop"] x)", {}},
      {"[\"A.desktop\"" + std::string(65'537, ' ') + "]", {}},
  };
  for (const auto& [text, names] : files) {
    std::ofstream(list_, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(read_managed_names(list_), names) << text.substr(0, 40);
  }
  // A name kept in the list is renamed like the product name.
  std::ofstream(list_, std::ios::trunc) << R"(["Old Brand.desktop"])";
  entry(desktop_ / "Old Brand.desktop", exe_);
  ASSERT_TRUE(sync("New"));
  EXPECT_EQ(desktop_names(), std::vector<std::string>{"New.desktop"});
}

TEST_F(Shortcuts, NestedProgramFoldersAreReIconedWithoutFollowingLinks) {
  const auto programs = dir_.path() / "applications";
  const auto outside = dir_.path() / "outside";
  entry(programs / "Top.desktop", exe_);
  entry(programs / "Media" / "Deep" / "Nested.desktop", exe_);
  entry(programs / "Other.desktop", other_exe_);
  entry(outside / "Linked.desktop", exe_);
  fs::create_directory_symlink(outside, programs / "link");
  ASSERT_TRUE(sync_links_in_folder(programs, exe_, icon_));
  EXPECT_EQ(key(programs / "Top.desktop", "Icon"), icon_.string());
  EXPECT_EQ(key(programs / "Media" / "Deep" / "Nested.desktop", "Icon"), icon_.string());
  EXPECT_EQ(key(programs / "Other.desktop", "Icon"), "<none>");
  EXPECT_EQ(key(outside / "Linked.desktop", "Icon"), "<none>");
  EXPECT_EQ(key(programs / "Top.desktop", "Name"), "Top") << "folders other than the desktop keep their names";
  EXPECT_TRUE(sync_links_in_folder(dir_.path() / "none", exe_, icon_));
}

}  // namespace
}  // namespace kel::branding
