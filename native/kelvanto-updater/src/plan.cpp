/*
 * Works out which parts of a new installer can be copied from a cached older one and which must be
 * fetched. The cached bytes are cut into content-defined chunks and indexed by digest and size,
 * then the blocks of the new installer's map are looked up in order. Hits become copy runs and
 * misses become byte ranges, with neighbours merged, and together they cover the new installer
 * from 0 to its size without gaps or overlap. A map is validated before any planning, and a plan
 * that saves too little is refused.
 */
#include "kelvanto/updater/plan.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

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
    // Only the last block may be shorter than the chunker's minimum, since the data can end
    // anywhere.
    const bool last = i + 1 == map.blocks.size();
    if (block.size < 1 || block.size > fastcdc::kMaxSize || (!last && block.size < fastcdc::kMinSize) ||
        !is_hex_digest(block.sha256))
      return fail("invalid update block");
    // Compared by subtraction, because total + block.size could wrap around and then pass for a
    // valid sum.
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
  // The cut points first (the chunker is sequential), then the chunks' digests on a few threads.
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  chunks.reserve(cached.size() / fastcdc::kAvgSize + 1);
  fastcdc::for_each_chunk(cached, [&](std::size_t offset, std::size_t length) { chunks.emplace_back(offset, length); });
  std::vector<std::string> digests(chunks.size());
  // hardware_concurrency may return 0 when the count is unknown; the clamp then gives one worker,
  // which is the calling thread.
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  auto digest_every = [&](std::size_t first) {
    // Each worker steps through its own indices, so no lock is needed. With 4 workers and 10
    // chunks, worker 1 takes 1, 5 and 9.
    for (std::size_t i = first; i < chunks.size(); i += workers)
      digests[i] = sha256_hex(cached.subspan(chunks[i].first, chunks[i].second));
  };
  {
    // The pool's destructor joins the threads at the end of this block, so all digests are written
    // before the index below reads them.
    std::vector<std::jthread> pool;
    for (std::size_t w = 1; w < workers && w < chunks.size(); ++w) pool.emplace_back(digest_every, w);
    digest_every(0);
  }
  ChunkIndex index;
  index.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto [offset, length] = chunks[i];
    // A repeated chunk holds the same bytes, so the later one may replace the earlier.
    index.insert_or_assign(ChunkKey{std::move(digests[i]), length},
                           std::pair<std::uint64_t, std::uint64_t>{offset, offset + length});
  }
  return index;
}

Result<ReconstructionSteps> plan_reconstruction_steps(const BlockMap& map, ByteView cached) {
  // Checked here as well as in the overload, so an invalid map is refused before the costly
  // chunking and hashing.
  if (auto r = validate(map); !r) return fail(r.error());
  return plan_reconstruction_steps(map, index_cached_chunks(cached));
}

Result<ReconstructionSteps> plan_reconstruction_steps(const BlockMap& map, const ChunkIndex& index) {
  if (auto r = validate(map); !r) return fail(r.error());

  ReconstructionSteps steps;
  std::uint64_t p = 0;
  ChunkKey key;
  for (const Block& block : map.blocks) {
    const std::uint64_t e = p + block.size;
    key.sha256 = block.sha256;
    key.size = block.size;
    if (auto hit = index.find(key); hit != index.end()) {
      const std::uint64_t from = hit->second.first;
      // A run grows only if the block follows on in both the new file and the cached one;
      // otherwise a single copy would take the wrong bytes.
      if (!steps.reused.empty() && steps.reused.back().to + steps.reused.back().length == p &&
          steps.reused.back().from + steps.reused.back().length == from)
        steps.reused.back().length += block.size;
      else
        steps.reused.push_back({from, p, block.size});
    } else {
      steps.missing_bytes += block.size;
      // Adjacent missing blocks share one request until the range would exceed kMaxRangeLength.
      if (!steps.ranges.empty() && steps.ranges.back().end == p && e - steps.ranges.back().start <= kMaxRangeLength)
        steps.ranges.back().end = e;
      else
        steps.ranges.push_back({p, e});
    }
    p = e;
  }
  // More than about a tenth must be reusable: for a size of 1000 the limit is 900, so 900 missing
  // bytes are refused and 899 accepted.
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
