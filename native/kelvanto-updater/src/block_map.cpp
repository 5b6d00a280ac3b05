/*
 * Reads a block map from JSON, computes one from an installer's bytes, and writes one back as
 * JSON. Parsing settles the types of the values only: it does not add up block sizes or look at
 * the form of a digest, so a parsed map still has to be checked against its installer before use.
 */
#include "kelvanto/updater/block_map.hpp"

#include <array>

#include "kelvanto/updater/digest.hpp"
#include "kelvanto/updater/fastcdc.hpp"

namespace kel::updater {

namespace {

using kel::json::Field;
using kel::json::Node;

// The handlers write into the local block by reference, so they must run before it is returned. A
// block is handed out only when read_record succeeds, never half filled.
Result<Block> read_block(const Node& node) {
  Block block;
  const std::array<Field, 2> fields{{
      {"size", false, [&](const Node& n) -> Status {
         auto v = kel::json::as_u64(n);
         if (!v) return fail(v.error());
         block.size = *v;
         return {};
       }},
      {"sha256", false, [&](const Node& n) -> Status {
         auto v = kel::json::as_text(n);
         if (!v) return fail(v.error());
         block.sha256 = std::move(*v);
         return {};
       }},
  }};
  if (auto r = kel::json::read_record(node, fields, "struct Block"); !r) return fail(r.error());
  return block;
}

}  // namespace

Result<BlockMap> parse_block_map(std::string_view text) {
  auto root = kel::json::parse(text);
  if (!root) return fail(root.error());
  BlockMap map;
  const std::array<Field, 4> fields{{
      {"schema_version", false, [&](const Node& n) -> Status {
         auto v = kel::json::as_u32(n);
         if (!v) return fail(v.error());
         map.schema_version = *v;
         return {};
       }},
      {"size", false, [&](const Node& n) -> Status {
         auto v = kel::json::as_u64(n);
         if (!v) return fail(v.error());
         map.size = *v;
         return {};
       }},
      {"sha256", false, [&](const Node& n) -> Status {
         auto v = kel::json::as_text(n);
         if (!v) return fail(v.error());
         map.sha256 = std::move(*v);
         return {};
       }},
      {"blocks", false, [&](const Node& n) -> Status {
         // Starting from an empty list keeps blocks of two calls from mixing. The item count is
         // taken from arrays only; a node of another kind goes to read_array as it is.
         map.blocks.clear();
         if (n.kind == kel::json::Kind::Array) map.blocks.reserve(n.items.size());
         return kel::json::read_array(n, [&](const Node& item) -> Status {
           auto block = read_block(item);
           if (!block) return fail(block.error());
           map.blocks.push_back(std::move(*block));
           return {};
         });
       }},
  }};
  if (auto r = kel::json::read_record(*root, fields, "struct BlockMap"); !r) return fail(r.error());
  return map;
}

BlockMap make_block_map(ByteView installer) {
  BlockMap map;
  map.schema_version = kBlockMapSchemaVersion;
  map.size = installer.size();
  map.sha256 = sha256_hex(installer);
  // Blocks carry no offset, so their order is part of the data: a block begins at the sum of the
  // sizes before it. After blocks of 20000 and 30000 bytes, the third begins at 50000. An empty
  // installer gives no blocks, but still a digest.
  fastcdc::for_each_chunk(installer, [&](std::size_t offset, std::size_t length) {
    map.blocks.push_back({length, sha256_hex(installer.subspan(offset, length))});
  });
  return map;
}

kel::json::Json block_map_json(const BlockMap& map) {
  // Made an array at once, so that a map without blocks still writes a list. The key names must
  // stay those that parse_block_map reads.
  kel::json::Json blocks = kel::json::Json::array();
  for (const auto& b : map.blocks) {
    kel::json::Json block;
    block["size"] = b.size;
    block["sha256"] = b.sha256;
    blocks.push_back(std::move(block));
  }
  kel::json::Json out;
  out["schema_version"] = map.schema_version;
  out["size"] = map.size;
  out["sha256"] = map.sha256;
  out["blocks"] = std::move(blocks);
  return out;
}

}  // namespace kel::updater
