#include "kelvanto/updater/plan.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include "kelvanto/updater/digest.hpp"
#include "kelvanto/updater/fastcdc.hpp"

namespace kel::updater {

namespace {

bool is_hex_digest(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Status validate(const BlockMap& map) {
  if (map.size < 1 || map.size > kMaxInstallerSize || map.schema_version != kBlockMapSchemaVersion ||
      !is_hex_digest(map.sha256) || map.blocks.empty() || map.blocks.size() > kMaxBlocks)
    return fail("invalid update block map");
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < map.blocks.size(); ++i) {
    const Block& block = map.blocks[i];
    const bool last = i + 1 == map.blocks.size();
    if (block.size < 1 || block.size > fastcdc::kMaxSize || (!last && block.size < fastcdc::kMinSize) ||
        !is_hex_digest(block.sha256))
      return fail("invalid update block");
    if (block.size > UINT64_MAX - total) return fail("update block size overflow");
    total += block.size;
  }
  if (total != map.size) return fail("update block sizes do not match installer");
  return {};
}

}  // namespace

std::size_t ChunkKeyHash::operator()(const ChunkKey& key) const {
  return std::hash<std::string>{}(key.sha256) ^ (std::hash<std::uint64_t>{}(key.size) * 0x9E3779B97F4A7C15ULL);
}

ChunkIndex index_cached_chunks(ByteView cached) {
  ChunkIndex index;
  index.reserve(cached.size() / fastcdc::kMinSize + 1);
  fastcdc::for_each_chunk(cached, [&](std::size_t offset, std::size_t length) {
    // A repeated chunk holds the same bytes, so the later one may replace the earlier.
    index.insert_or_assign(ChunkKey{sha256_hex(cached.subspan(offset, length)), length},
                           std::pair<std::uint64_t, std::uint64_t>{offset, offset + length});
  });
  return index;
}

Result<ReconstructionSteps> plan_reconstruction_steps(const BlockMap& map, ByteView cached) {
  if (auto r = validate(map); !r) return fail(r.error());
  const ChunkIndex index = index_cached_chunks(cached);

  ReconstructionSteps steps;
  std::uint64_t p = 0;
  ChunkKey key;
  for (const Block& block : map.blocks) {
    const std::uint64_t e = p + block.size;
    key.sha256 = block.sha256;
    key.size = block.size;
    if (auto hit = index.find(key); hit != index.end()) {
      const std::uint64_t from = hit->second.first;
      if (!steps.reused.empty() && steps.reused.back().to + steps.reused.back().length == p &&
          steps.reused.back().from + steps.reused.back().length == from)
        steps.reused.back().length += block.size;
      else
        steps.reused.push_back({from, p, block.size});
    } else {
      steps.missing_bytes += block.size;
      if (!steps.ranges.empty() && steps.ranges.back().end == p && e - steps.ranges.back().start <= kMaxRangeLength)
        steps.ranges.back().end = e;
      else
        steps.ranges.push_back({p, e});
    }
    p = e;
  }
  if (steps.missing_bytes >= map.size - map.size / 10 || steps.ranges.size() > kMaxRanges)
    return fail("insufficient reusable installer blocks");
  return steps;
}

Result<ReconstructionPlan> plan_incremental_reconstruction(const BlockMap& map, ByteView cached) {
  auto steps = plan_reconstruction_steps(map, cached);
  if (!steps) return tl::unexpected(steps.error());
  ReconstructionPlan plan;
  // Missing ranges stay zero; reused runs are copied once.
  plan.bytes.assign(map.size, 0);
  for (const auto& run : steps->reused)
    std::memcpy(plan.bytes.data() + run.to, cached.data() + run.from, run.length);
  plan.ranges = std::move(steps->ranges);
  plan.missing_bytes = steps->missing_bytes;
  return plan;
}

}  // namespace kel::updater
