// The table compiled into the program from the real page build.
#include <gtest/gtest.h>

#include "kelvanto/assets/builder.hpp"
#include "kelvanto/assets/lookup.hpp"
#include "kelvanto/assets/packaged.hpp"
#include "kelvanto/assets/serve.hpp"

namespace kel::assets {
namespace {

// Reads the page folder again while the test runs, so the folder must still hold what the table
// was built from.
TEST(PackagedTable, HoldsEveryFileOfThePageBuildByteForByte) {
  auto files = read_folder(KEL_PACKAGED_PAGE_DIR);
  ASSERT_TRUE(files) << files.error();
  const PackagedAssetTable& table = packaged_asset_table();
  // Equal counts, together with finding each file below, leave no room for extra entries in the
  // table.
  ASSERT_EQ(table.assets.entries.size(), files->size());
  EXPECT_EQ(table.assets.displacements.size(), (files->size() + 4) / 5);
  std::vector<std::string> expected_hashes;
  for (const SourceFile& file : *files) {
    const AssetEntry* entry = table.assets.find(file.key);
    ASSERT_NE(entry, nullptr) << file.key;
    EXPECT_EQ(entry->path, file.key);
    auto bytes = lookup(table, file.key);
    ASSERT_TRUE(bytes) << file.key;
    // Compared inside EXPECT_TRUE so that a failure names the key instead of printing file
    // contents.
    EXPECT_TRUE(*bytes == Bytes(file.bytes.begin(), file.bytes.end())) << file.key;
    if (file.key.ends_with(".js") || file.key.ends_with(".mjs")) expected_hashes.push_back(script_hash_text(file.bytes));
  }
  std::vector<std::string> hashes;
  for (const ScriptHash& h : script_hashes(table, "/index.html")) hashes.emplace_back(h.text);
  // Order matters as well: the table must list its scripts in the order read_folder gives the
  // files.
  EXPECT_EQ(hashes, expected_hashes);
  EXPECT_FALSE(hashes.empty());
  // With no page entries, the hashes compared above are the table's common ones alone.
  EXPECT_TRUE(table.page_hashes.entries.empty());
}

TEST(PackagedTable, ServesTheEntryPage) {
  // "/assets" is a folder and so no key, which makes it end at the entry page like the empty path.
  for (std::string_view request : {"", "/", "index.html", "/assets", "/assets/"}) {
    const auto r = serve_asset(packaged_asset_table(), request);
    ASSERT_EQ(r.status, 200) << request;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    const std::string html(r.body.begin(), r.body.end());
    // Two marks are enough to recognise the page; its exact bytes are compared in the test above.
    EXPECT_NE(html.find("<title>Kelvanto</title>"), std::string::npos) << request;
    EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos) << request;
  }
}

}  // namespace
}  // namespace kel::assets
