/*
 * Exercises the packing steps one by one, then the finished tool. place_keys and script_hash_text
 * get small inputs directly, read_folder gets trees built in a TempDir, and build_table gets files
 * made in memory, which are looked up again through a BuiltTableView. The last test runs the real
 * executable through a shell and compares its output with the same steps done in process.
 */
#include "kelvanto/assets/builder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace kel::assets {
namespace {
namespace fs = std::filesystem;

using kel::testing::TempDir;

// Binary mode keeps the bytes as given. Missing parent folders are made first because ofstream
// does not create them.
void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(PlaceKeys, EveryKeyLandsOnItsOwnSlot) {
  for (std::size_t n : {0u, 1u, 2u, 5u, 6u, 13u, 654u, 3000u}) {
    std::vector<std::string> owned;
    for (std::size_t i = 0; i < n; ++i) owned.push_back("/design-assets/ui/icon-" + std::to_string(i) + ".svg");
    // The views point into owned, so they are taken once it has stopped growing; a reallocation
    // could leave them dangling.
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    auto layout = place_keys(keys);
    ASSERT_TRUE(layout) << layout.error();
    // One displacement per five keys, rounded up: 5 keys give 9 / 5 = 1, 6 give 10 / 5 = 2 and
    // none give 4 / 5 = 0.
    EXPECT_EQ(layout->displacements.size(), (n + 4) / 5) << n;
    // The slots are a permutation and the lookup rule finds each key at its own.
    std::set<std::size_t> slots(layout->slot_of.begin(), layout->slot_of.end());
    EXPECT_EQ(slots.size(), n);
    std::vector<AssetEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i) entries[layout->slot_of[i]].path = keys[i];
    const PerfectHashMap<AssetEntry> map{layout->hash_key, layout->displacements, entries};
    for (std::size_t i = 0; i < n; ++i) {
      const AssetEntry* found = map.find(keys[i]);
      ASSERT_NE(found, nullptr) << keys[i];
      EXPECT_EQ(found - entries.data(), static_cast<std::ptrdiff_t>(layout->slot_of[i]));
    }
    EXPECT_EQ(map.find("/not-a-key"), nullptr);
  }
}

// Equal keys hash alike under any hash key, so trying another one could not separate them;
// place_keys has to report this as an error.
TEST(PlaceKeys, RepeatedKeysCannotBePlaced) {
  const std::string_view keys[] = {"/a", "/b", "/a"};
  auto layout = place_keys(keys);
  ASSERT_FALSE(layout);
  EXPECT_NE(layout.error().find("repeated"), std::string::npos);
}

TEST(ScriptHash, NormalisesLineEndingsBeforeHashing) {
  // SHA-256 of "abc" and of the empty text, in standard base64.
  EXPECT_EQ(script_hash_text("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(script_hash_text(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // 53 characters: two quotes, the 7 of sha256- and 44 of base64 for 32 bytes.
  EXPECT_EQ(script_hash_text("abc").size(), 53u);
  const std::string lf = script_hash_text("let a = 1;\nlet b = 2;\n\n");
  EXPECT_EQ(script_hash_text("let a = 1;\r\nlet b = 2;\r\n\r\n"), lf);
  EXPECT_EQ(script_hash_text("let a = 1;\rlet b = 2;\r\r"), lf);
  // CRLF counts as one break and the CR after it as another, so this text also ends in two line
  // feeds.
  EXPECT_EQ(script_hash_text("let a = 1;\r\nlet b = 2;\r\n"
                             "\r"),
            lf);
  EXPECT_NE(script_hash_text("let a = 1;\n\nlet b = 2;\n\n"), lf);
}

TEST(ReadFolder, KeysEveryFileByItsAbsolutePathFollowingLinks) {
  TempDir dir;
  const fs::path root = dir.path() / "dist";
  put(root / "index.html", "<!doctype html>");
  put(root / "assets" / "index-abc.js", "x");
  put(root / "design-assets" / "ui" / "\xE5\x9B\xBE\xE6\xA0\x87.svg", "<svg/>");
  fs::create_directories(root / "empty-folder");
  put(dir.path() / "outside" / "shared.css", "a{}");
  fs::create_symlink(dir.path() / "outside", root / "linked");
  fs::create_symlink(root / "index.html", root / "alias.html");

  auto files = read_folder(root);
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> keys;
  for (const auto& f : *files) keys.push_back(f.key);
  // The comparison is order-sensitive: keys are expected sorted, the empty folder adds none, and
  // both links give keys under their own names, not their targets'.
  EXPECT_EQ(keys, (std::vector<std::string>{"/alias.html", "/assets/index-abc.js",
                                            "/design-assets/ui/\xE5\x9B\xBE\xE6\xA0\x87.svg", "/index.html",
                                            "/linked/shared.css"}));
  EXPECT_EQ((*files)[4].bytes, "a{}");
}

TEST(ReadFolder, RefusesWhatCannotBecomeAKey) {
  TempDir dir;
  put(dir.path() / "dist" / "bad-\xFF.js", "x");
  auto bad_name = read_folder(dir.path() / "dist");
  ASSERT_FALSE(bad_name);
  EXPECT_NE(bad_name.error().find("not UTF-8"), std::string::npos);

  auto missing = read_folder(dir.path() / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("Not a folder"), std::string::npos);
}

TEST(BuildTable, KeepsScriptHashesInWalkOrderAndSizes) {
  std::vector<SourceFile> files = {{"/a.js", "one\r\n"}, {"/b.css", "b{}"}, {"/c/d.mjs", "two"}, {"/e.json", "{}"}};
  auto table = build_table(files);
  ASSERT_TRUE(table) << table.error();
  // Only the .js and .mjs files add hashes here, in input order, and the CRLF in /a.js is hashed
  // as a line feed.
  EXPECT_EQ(table->script_hashes, (std::vector<std::string>{script_hash_text("one\n"), script_hash_text("two")}));
  ASSERT_EQ(table->entries.size(), 4u);
  BuiltTableView view(*table);
  for (const SourceFile& f : files) {
    const AssetEntry* e = view.table().assets.find(f.key);
    ASSERT_NE(e, nullptr) << f.key;
    EXPECT_FALSE(e->data.empty());
    // e points into the view's entries, so the subtraction gives its slot, which must index
    // table->entries alike. plain_size is the size before any change: 5 for the CRLF text of
    // /a.js, not 4.
    EXPECT_EQ(table->entries[static_cast<std::size_t>(e - view.table().assets.entries.data())].plain_size,
              f.bytes.size());
  }
  EXPECT_EQ(view.table().script_hashes.size(), 2u);
  EXPECT_TRUE(view.table().page_hashes.displacements.empty());
}

// system returns a wait status, not an exit code. A shell killed by a signal gives -1, which no
// expected code equals.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PackAssetsTool, WritesTheTableSourcesOrExplainsWhyNot) {
  TempDir dir;
  const fs::path root = dir.path() / "dist";
  put(root / "index.html", "<!doctype html><title>Kelvanto</title>");
  put(root / "assets" / "index.js", "console.log(1);\n");
  const fs::path cpp = dir.path() / "out" / "table.cpp";
  const fs::path bin = dir.path() / "out" / "table.bin";
  fs::create_directories(cpp.parent_path());
  const std::string exe = KEL_PACK_ASSETS_EXE;

  ASSERT_EQ(run(exe + " " + root.string() + " " + cpp.string() + " " + bin.string() + " >/dev/null"), 0);
  auto source = read_file(cpp);
  ASSERT_TRUE(source);
  EXPECT_NE(source->find("packaged_asset_table()"), std::string::npos);
  EXPECT_NE(source->find("\"/assets/index.js\""), std::string::npos);
  EXPECT_NE(source->find(".incbin"), std::string::npos);
  auto files = read_folder(root);
  auto table = build_table(*files);
  // The .bin must hold as many bytes as the stored data and no more, so its size is compared with
  // the sum over a table built again from the same folder.
  std::uintmax_t stored = 0;
  for (const auto& e : table->entries) stored += e.data.size();
  EXPECT_EQ(fs::file_size(bin), stored);

  const fs::path err = dir.path() / "err.txt";
  EXPECT_EQ(run(exe + " " + (dir.path() / "nowhere").string() + " " + cpp.string() + " " + bin.string() + " 2>" +
                err.string()),
            1);
  EXPECT_NE(read_file(err)->find("kel_pack_assets: Not a folder"), std::string::npos);
  EXPECT_EQ(run(exe + " 2>/dev/null"), 2);
}

}  // namespace
}  // namespace kel::assets
