#pragma once
// Which blocks of a new installer can be copied from the cached previous installer, and which
// byte ranges must still be fetched. Pure: reads neither disk nor network.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvanto/core/result.hpp"
#include "kelvanto/updater/block_map.hpp"
#include "kelvanto/updater/bytes.hpp"

namespace kel::updater {

inline constexpr std::uint64_t kMaxInstallerSize = 1073741824;  // 1 GiB
inline constexpr std::size_t kMaxBlocks = 65537;
inline constexpr std::uint64_t kMaxRangeLength = 8388608;  // 8 MiB, one range request
inline constexpr std::size_t kMaxRanges = 64;

// Half-open byte range of the new installer, on block boundaries.
struct MissingRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const MissingRange&) const = default;
};

// A run of the new installer copied from the cached one: `length` bytes from `from` to `to`.
struct ReusedRun {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t length = 0;
};

// The plan without its buffer: what to copy from the cache and which ranges to fetch.
struct ReconstructionSteps {
  std::vector<ReusedRun> reused;  // adjacent blocks merged
  std::vector<MissingRange> ranges;
  std::uint64_t missing_bytes = 0;
};

struct ReconstructionPlan {
  Bytes bytes;  // the new installer: reused blocks in place, missing ranges still zero
  std::vector<MissingRange> ranges;
  std::uint64_t missing_bytes = 0;
};

struct ChunkKey {
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const ChunkKey&) const = default;
};

struct ChunkKeyHash {
  std::size_t operator()(const ChunkKey& key) const;
};

// (digest text, length) -> half-open (start, end) of the chunk in the cached installer.
using ChunkIndex = std::unordered_map<ChunkKey, std::pair<std::uint64_t, std::uint64_t>, ChunkKeyHash>;

ChunkIndex index_cached_chunks(ByteView cached);

// Fails with "invalid update block map", "invalid update block", "update block size overflow",
// "update block sizes do not match installer" or "insufficient reusable installer blocks".
Result<ReconstructionPlan> plan_incremental_reconstruction(const BlockMap& map, ByteView cached);
// The same decisions and failures, without building the installer in memory.
Result<ReconstructionSteps> plan_reconstruction_steps(const BlockMap& map, ByteView cached);
// With the cached installer's index already made (it needs no block map, so it can be made
// while the block map is fetched).
Result<ReconstructionSteps> plan_reconstruction_steps(const BlockMap& map, const ChunkIndex& index);

}  // namespace kel::updater
