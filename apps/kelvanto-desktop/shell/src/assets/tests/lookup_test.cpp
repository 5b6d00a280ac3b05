/*
 * Tests lookup, lookup_entry and script_hashes on the shared fixture table, on an empty table, on
 * damaged copies and on one put together by hand. Expected bytes come from the fixture's source
 * files, and expected script hashes are computed here with OpenSSL, so an error in the build
 * functions does not cancel itself out. Damage is applied to a copy of the BuiltTable before a
 * view is made, which leaves the shared fixture intact for the other tests.
 */
#include "kelvanto/assets/lookup.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "fixture.hpp"

namespace kel::assets {
namespace {

using testing::shared_fixture;

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Lookup, FindsEveryKeyAtItsOwnEntryWithItsExactBytes) {
  const auto& fx = shared_fixture();
  const auto& table = fx.table();
  ASSERT_EQ(table.assets.entries.size(), fx.files.size());
  // One displacement for each five keys, rounded up: the fixture's 14 files give (14 + 4) / 5 = 3.
  EXPECT_EQ(table.assets.displacements.size(), (fx.files.size() + 4) / 5);
  for (const SourceFile& file : fx.files) {
    const AssetEntry* entry = table.assets.find(file.key);
    ASSERT_NE(entry, nullptr) << file.key;
    // A key is compared with the entry's own path, so a find that lands on another file's slot is
    // noticed.
    EXPECT_EQ(entry->path, file.key);
    auto bytes = lookup(table, file.key);
    ASSERT_TRUE(bytes) << file.key;
    EXPECT_EQ(as_text(*bytes), file.bytes) << file.key;
    EXPECT_EQ(lookup_entry(table, file.key).status, LookupStatus::Found);
  }
  // The random file does not compress: brotli stores it with a few bytes of framing.
  const AssetEntry* big = table.assets.find("/design-assets/marketing/scene-result.png");
  ASSERT_NE(big, nullptr);
  // The file has 2,097,169 bytes; up to 64 more are allowed for framing.
  EXPECT_LE(big->data.size(), 2u * 1024 * 1024 + 17 + 64);
}

TEST(Lookup, KeysAreExactAbsolutePathsOfFiles) {
  const auto& table = shared_fixture().table();
  // None of these may be helped along: adding a slash, dropping one or falling back to a page is
  // left to serve_asset, and letter case counts.
  for (std::string_view key : {"index.html", "/", "", "/assets", "/assets/", "/docs", "/INDEX.HTML", "/index.html/",
                               "/nope.js", "//index.html"}) {
    EXPECT_FALSE(lookup(table, key)) << key;
    EXPECT_EQ(lookup_entry(table, key).status, LookupStatus::Missing) << key;
  }
  // A missing key would turn into an empty buffer here and fail against 41, the length of the
  // icon's text.
  EXPECT_EQ(lookup(table, testing::kUnicodeIcon).value_or(Bytes{}).size(), 41u);
  // The optional must hold an empty buffer; a missing key gives an empty optional, which is not
  // equal to it.
  EXPECT_EQ(lookup(table, "/empty.txt"), Bytes{});
}

TEST(Lookup, EmptyTableHasNoKeys) {
  const PackagedAssetTable empty{};
  EXPECT_EQ(lookup_entry(empty, "/index.html").status, LookupStatus::Missing);
  EXPECT_TRUE(script_hashes(empty, "/index.html").empty());
}

TEST(Lookup, BrokenStreamsAreToldApartFromMissingKeys) {
  const auto& fx = shared_fixture();
  struct Damage {
    const char* what;
    void (*apply)(std::vector<std::uint8_t>&);
  };
  // Each damage takes its own way out of decompress_stream. Half a stream, or none, uses up its
  // input while the decoder still asks for more; an added byte lets the decoder finish with one
  // byte left unconsumed.
  const Damage damages[] = {
      {"truncated", [](std::vector<std::uint8_t>& d) { d.resize(d.size() / 2); }},
      {"trailing bytes", [](std::vector<std::uint8_t>& d) { d.push_back(0x42); }},
      {"garbage", [](std::vector<std::uint8_t>& d) { std::fill(d.begin(), d.end(), 0xff); }},
      {"empty", [](std::vector<std::uint8_t>& d) { d.clear(); }},
  };
  for (const Damage& damage : damages) {
    // One key is a short text page and the other spans many 4,096-byte pieces, so damage is met
    // both in the first round of the loop and after output has been gathered.
    for (const char* key : {"/index.html", "/design-assets/marketing/scene-result.png"}) {
      BuiltTable copy = fx.built;
      for (BuiltEntry& e : copy.entries)
        if (e.path == key) damage.apply(e.data);
      BuiltTableView view(copy);
      EXPECT_EQ(lookup_entry(view.table(), key).status, LookupStatus::Corrupt) << damage.what << " " << key;
      EXPECT_FALSE(lookup(view.table(), key)) << damage.what << " " << key;
      // An undamaged neighbour must still be readable.
      EXPECT_EQ(lookup_entry(view.table(), "/about.html").status, LookupStatus::Found);
    }
  }
}

// Independent of the build tool: SHA-256 of the LF text, standard base64.
std::string expected_hash(std::string_view lf_text) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(lf_text.data(), lf_text.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  // 32 bytes encode to 44 characters, and the closing zero still fits in the buffer.
  const int n = EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(ScriptHashes, CoverEveryScriptWithLineEndingsNormalised) {
  const auto hashes = script_hashes(shared_fixture().table(), "/index.html");
  std::vector<std::string> texts;
  for (const ScriptHash& h : hashes) {
    EXPECT_EQ(h.kind, ScriptHashKind::Script);
    // "'sha256-" is 8 characters, the base64 text 44 and the closing quote 1, together 53.
    EXPECT_EQ(h.text.size(), 53u);
    texts.emplace_back(h.text);
  }
  // Walk order: crlf-….js, index-….js, pdf.worker.min.mjs. The CRLF copy hashes like the LF one.
  EXPECT_EQ(texts, (std::vector<std::string>{expected_hash(testing::kScriptLf), expected_hash(testing::kScriptLf),
                                             expected_hash("self.onmessage = () => {};\n")}));
}

TEST(ScriptHashes, AppendThePageOwnInlineHashes) {
  const ScriptHash common[] = {{ScriptHashKind::Script, "'sha256-common'"}};
  const ScriptHash inline_hashes[] = {{ScriptHashKind::Script, "'sha256-inline'"},
                                      {ScriptHashKind::Style, "'sha256-style'"}};
  const std::string_view pages[] = {"/index.html", "/other.html"};
  auto layout = place_keys(pages);
  ASSERT_TRUE(layout);
  std::vector<PageScriptHashes> entries(2);
  // slot_of[i] is the place the layout chose for pages[i]; an entry stored elsewhere would not be
  // found by its key.
  entries[layout->slot_of[0]] = {"/index.html", inline_hashes};
  entries[layout->slot_of[1]] = {"/other.html", {}};
  PackagedAssetTable table;
  table.script_hashes = common;
  table.page_hashes = {layout->hash_key, layout->displacements, entries};

  const auto index = script_hashes(table, "/index.html");
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index[0].text, "'sha256-common'");
  EXPECT_EQ(index[2].kind, ScriptHashKind::Style);
  // A page listed without hashes and a page not listed give the same answer, the common hash
  // alone.
  EXPECT_EQ(script_hashes(table, "/other.html").size(), 1u);
  EXPECT_EQ(script_hashes(table, "/missing.html").size(), 1u);
}

}  // namespace
}  // namespace kel::assets
