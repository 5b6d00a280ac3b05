/*
 * Checks the block map in both directions: parsing JSON text into a map, and building a map from
 * installer bytes. The reader tests feed hand-written JSON, first in two accepted layouts and then
 * in malformed variants whose error text is matched by fragment. The writer test recomputes the
 * digests over slices of the input, then sends the map through JSON and the parser to show that
 * both sides agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelvanto/updater/block_map.hpp"
#include "kelvanto/updater/digest.hpp"
#include "kelvanto/updater/fastcdc.hpp"
#include "synthetic.hpp"

namespace {

using kel::updater::parse_block_map;

const std::string kDigest(64, 'a');

TEST(BlockMapReader, ReadsObjectAndPositionalForms) {
  // The members extra and note are not part of the map. They sit at both levels to show that
  // unknown names are skipped, whatever their value type.
  const std::string object = R"({"schema_version":1,"size":5,"sha256":")" + kDigest +
                             R"(","extra":[1,2],"blocks":[{"size":5,"sha256":")" + kDigest + R"(","note":null}]})";
  // The positional form relies on order alone: version, size, digest, blocks, and within a block
  // size then digest.
  const std::string positional = R"([1,5,")" + kDigest + R"(",[[5,")" + kDigest + R"("]]])";
  for (const auto& text : {object, positional}) {
    auto map = parse_block_map(text);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(map->schema_version, 1u);
    EXPECT_EQ(map->size, 5u);
    EXPECT_EQ(map->sha256, kDigest);
    ASSERT_EQ(map->blocks.size(), 1u);
    EXPECT_EQ(map->blocks[0].size, 5u);
    EXPECT_EQ(map->blocks[0].sha256, kDigest);
  }
}

TEST(BlockMapReader, RefusesMalformedMaps) {
  const std::string d = "\"" + kDigest + "\"";
  struct Case {
    std::string text;
    std::string error_part;
  };
  // The numeric cases sit just outside their types: 4294967296 is 2^32, one above the largest u32,
  // and 18446744073709551616 is 2^64, one above the largest u64.
  const Case cases[] = {
      {R"({"schema_version":1,"size":5,"sha256":)" + d + "}", "missing field `blocks`"},
      {R"({"schema_version":1,"size":5,"size":5,"sha256":)" + d + R"(,"blocks":[]})", "duplicate field `size`"},
      {R"({"schema_version":1,"size":5,"sha256":)" + d + R"(,"blocks":[{"size":5}]})", "missing field `sha256`"},
      {R"({"schema_version":1,"size":5,"sha256":)" + d + R"(,"blocks":[{"size":5,"size":5,"sha256":)" + d + "}]}",
       "duplicate field `size`"},
      {"\"map\"", "struct BlockMap"},
      {R"({"schema_version":1,"size":5,"sha256":)" + d + R"(,"blocks":[7]})", "struct Block"},
      {R"({"schema_version":4294967296,"size":5,"sha256":)" + d + R"(,"blocks":[]})", "u32"},
      {R"({"schema_version":1,"size":-5,"sha256":)" + d + R"(,"blocks":[]})", "u64"},
      {R"({"schema_version":1,"size":18446744073709551616,"sha256":)" + d + R"(,"blocks":[]})", ""},
      {R"({"schema_version":1,"size":5,"sha256":5,"blocks":[]})", "a string"},
      {R"([1,5,)" + d + "]", "struct BlockMap"},
      {R"({"schema_version":1,"size":5,"sha256":)" + d + R"(,"blocks":[]} x)", "trailing"},
  };
  for (const auto& c : cases) {
    auto map = parse_block_map(c.text);
    ASSERT_FALSE(map) << c.text;
    // An empty error_part is found at position 0 of any message, so the 2^64 row only requires a
    // refusal that carries a position.
    EXPECT_NE(map.error().find(c.error_part), std::string::npos) << c.text << " -> " << map.error();
    EXPECT_NE(map.error().find(" at line "), std::string::npos) << map.error();
  }
}

TEST(BlockMapWriter, DescribesTheInstallerAndReadsBack) {
  const auto installer = kel::updater::synthetic::random_bytes(3 << 20, 4);
  const auto map = kel::updater::make_block_map(installer);
  EXPECT_EQ(map.schema_version, 1u);
  EXPECT_EQ(map.size, installer.size());
  EXPECT_EQ(map.sha256, kel::updater::sha256_hex(installer));
  // Blocks carry no offset of their own. Each one starts where the sizes before it end, so their
  // order matters, and the final sum must equal the installer size.
  std::uint64_t offset = 0;
  for (const auto& b : map.blocks) {
    EXPECT_EQ(b.sha256, kel::updater::sha256_hex(kel::updater::ByteView(installer).subspan(offset, b.size)));
    offset += b.size;
  }
  EXPECT_EQ(offset, installer.size());
  // If no block exceeds 262144 bytes, 3 MiB (3145728 bytes) needs at least 12 blocks.
  EXPECT_GT(map.blocks.size(), 10u);

  auto back = parse_block_map(kel::json::pretty(kel::updater::block_map_json(map)));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->blocks.size(), map.blocks.size());
  EXPECT_EQ(back->sha256, map.sha256);
  for (std::size_t i = 0; i < map.blocks.size(); ++i) {
    EXPECT_EQ(back->blocks[i].size, map.blocks[i].size);
    EXPECT_EQ(back->blocks[i].sha256, map.blocks[i].sha256);
  }
}

TEST(Sha256Hex, IsLowerCaseFips180) {
  const std::string abc = "abc";
  EXPECT_EQ(kel::updater::sha256_hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Empty input still has a well-defined digest, so it must not be treated as an error.
  EXPECT_EQ(kel::updater::sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
