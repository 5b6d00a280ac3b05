#pragma once
// The block map the release server publishes beside an installer: the installer cut into
// consecutive FastCDC blocks, each with its length and SHA-256.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/updater/bytes.hpp"

namespace kel::updater {

struct Block {
  std::uint64_t size = 0;
  std::string sha256;
};

struct BlockMap {
  std::uint32_t schema_version = 0;
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<Block> blocks;
};

inline constexpr std::uint32_t kBlockMapSchemaVersion = 1;

// Reads a block map (object or positional array form); the limits are checked by the plan.
Result<BlockMap> parse_block_map(std::string_view text);

// The release side: the block map of an installer, cut with the client's chunker.
BlockMap make_block_map(ByteView installer);
kel::json::Json block_map_json(const BlockMap& map);

}  // namespace kel::updater
