/*
 * Checks how an update plan is made from a block map of the new installer and the bytes of a
 * cached one. The planner first validates the map, then looks up each block's digest among the
 * cached chunks, copies what it finds to its place in the output and lists the rest as byte ranges
 * to fetch. It refuses when too much is missing or the ranges are too many, and the caller then
 * needs the full download. Small hand-made maps pin the exact limits; releases derived from a 64
 * MiB base show that copied and fetched bytes together rebuild the installer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelvanto/updater/block_map.hpp"
#include "kelvanto/updater/digest.hpp"
#include "kelvanto/updater/plan.hpp"
#include "synthetic.hpp"

namespace {

using kel::updater::BlockMap;
using kel::updater::Bytes;
using kel::updater::MissingRange;
using kel::updater::plan_incremental_reconstruction;
namespace synthetic = kel::updater::synthetic;

constexpr std::uint64_t kGiB = 1073741824;
// Well-formed as a digest, so it passes validation, but it matches no chunk of the caches used
// here: a block that carries it counts as missing.
const std::string kHex(64, 'b');

// Takes the total separately so that a test can make it disagree with the sum of the blocks.
BlockMap map_of(const std::vector<std::uint64_t>& sizes, std::uint64_t total) {
  BlockMap map{1, total, kHex, {}};
  for (auto s : sizes) map.blocks.push_back({s, kHex});
  return map;
}

BlockMap map_of(const std::vector<std::uint64_t>& sizes) {
  std::uint64_t total = 0;
  for (auto s : sizes) total += s;
  return map_of(sizes, total);
}

// The default cache is a single zero byte, so nothing can be reused and even a valid map ends in
// an error. "accepted" in a failure message means that a limit did not hold.
std::string plan_error(const BlockMap& map, const Bytes& cached = Bytes(1, 0)) {
  auto plan = plan_incremental_reconstruction(map, cached);
  return plan ? std::string("accepted") : plan.error();
}

TEST(PlanValidation, LimitsOfTheMapAndItsBlocks) {
  struct Case {
    const char* name;
    BlockMap map;
    std::string error;
  };
  // The error text shows how far each map got: the map's own fields, then its blocks, then the
  // sum, then the share of reusable bytes. For example, 65,537 blocks of 16,384 bytes make
  // 1,073,758,208 bytes, over the stated 1 GiB, yet the count is allowed, so the sum refuses it;
  // with 65,538 the count itself is refused. Blocks hold at most 262,144 bytes and, except for the
  // last, at least 16,384.
  std::vector<Case> cases = {
      {"size 0", map_of({1}, 0), "invalid update block map"},
      {"size over 1 GiB", map_of({1}, kGiB + 1), "invalid update block map"},
      {"schema 2", [] { auto m = map_of({5}); m.schema_version = 2; return m; }(), "invalid update block map"},
      {"63-digit digest", [] { auto m = map_of({5}); m.sha256.pop_back(); return m; }(), "invalid update block map"},
      {"non-hex digest", [] { auto m = map_of({5}); m.sha256[3] = 'g'; return m; }(), "invalid update block map"},
      {"no blocks", map_of({}, 5), "invalid update block map"},
      {"65538 blocks", map_of(std::vector<std::uint64_t>(65538, 16384), kGiB), "invalid update block map"},
      // These pass the map's own checks and stop at the sum.
      {"65537 blocks of 1 GiB", map_of(std::vector<std::uint64_t>(65537, 16384), kGiB),
       "update block sizes do not match installer"},
      {"upper-case digest", [] { auto m = map_of({5}, 6); for (auto& c : m.sha256) c = 'B'; return m; }(),
       "update block sizes do not match installer"},
      {"empty block", map_of({16384, 0, 5}), "invalid update block"},
      {"block over 256 KiB", map_of({262145}), "invalid update block"},
      {"short non-final block", map_of({16383, 5}), "invalid update block"},
      {"block digest with g", [] { auto m = map_of({5}); m.blocks[0].sha256[63] = 'g'; return m; }(),
       "invalid update block"},
      {"block digest of 65", [] { auto m = map_of({5}); m.blocks[0].sha256 += "a"; return m; }(),
       "invalid update block"},
      {"huge block", map_of({262144, UINT64_MAX - 1000, 5}, 5), "invalid update block"},
      {"sum one over", map_of({16384, 100}, 16485), "update block sizes do not match installer"},
      // Valid maps whose blocks are not in the one-byte cache: all missing, so refused as a plan.
      {"final block of 1 byte", map_of({16384, 1}), "insufficient reusable installer blocks"},
      {"final block of 256 KiB", map_of({16384, 262144}), "insufficient reusable installer blocks"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_error(c.map), c.error) << c.name;
}

// The cache is one chunk (inputs of at most 16,385 bytes are never cut); a map's "F" blocks carry
// its digest and are found when their length is the cache's, the others carry a digest that is
// nowhere in the cache.
struct OneChunkCache {
  explicit OneChunkCache(std::size_t size = 16384)
      : cached(synthetic::random_bytes(size, 77)), found(kel::updater::sha256_hex(cached)) {}
  // Must be declared before found: members are initialized in declaration order, and found is the
  // digest of these bytes.
  Bytes cached;
  std::string found;

  // One letter of the pattern is one block. All blocks have 16,384 bytes except the last, which
  // takes last_size, and the map's size is added up along the way so that it always agrees with
  // them.
  BlockMap map(const std::string& pattern, std::uint64_t last_size = 16384) const {
    BlockMap m{1, 0, kHex, {}};
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      const std::uint64_t size = i + 1 == pattern.size() ? last_size : 16384;
      m.blocks.push_back({size, pattern[i] == 'F' ? found : kHex});
      // "FM" with last_size 16385 gives a size of 16,384 + 16,385 = 32,769.
      m.size += size;
    }
    return m;
  }
};

TEST(PlanAssembly, ShareOfMissingBytes) {
  struct Case {
    std::size_t cache_size;
    const char* pattern;
    std::uint64_t last;
    bool accepted;
  };
  // The limit is 90 % of the new size, and reaching it already refuses the plan. Two found blocks
  // of ten leave 131,072 of 163,840 bytes missing, 80 %, and pass. With a size of 163,841 the
  // limit lies at 147,456.9, so a single byte decides between the last two rows.
  const Case cases[] = {
      {16384, "FMMMMMMMMM", 16384, false},  // 147,456 of 163,840 missing: exactly 90 %
      {16384, "FFMMMMMMMM", 16384, true},
      {16385, "MMMMMMMMMF", 16385, true},   // size 163,841: 147,456 missing is below 147,457
      {16384, "FMMMMMMMMM", 16385, false},  // 147,457 missing
  };
  for (const auto& c : cases) {
    // The cache size follows the row because an "F" block is found only if its length is the
    // cache's: the third row needs a 16,385-byte cache for its longer last block.
    OneChunkCache cache(c.cache_size);
    auto plan = plan_incremental_reconstruction(cache.map(c.pattern, c.last), cache.cached);
    EXPECT_EQ(static_cast<bool>(plan), c.accepted) << c.pattern << " " << c.last;
    if (!plan) {
      EXPECT_EQ(plan.error(), "insufficient reusable installer blocks");
    }
  }
}

TEST(PlanAssembly, RangesMergeSplitAndCount) {
  OneChunkCache cache;
  auto ranges_of = [&](const std::string& pattern) {
    auto plan = plan_incremental_reconstruction(cache.map(pattern), cache.cached);
    // A refused plan gives an empty list, which differs from each expectation below.
    return plan ? plan->ranges : std::vector<MissingRange>{};
  };
  // Neighbouring missing blocks become one range and ends are exclusive: blocks 1 and 2 give
  // 16,384 to 49,152, and block 4 gives 65,536 to 81,920.
  EXPECT_EQ(ranges_of("FMMFM"), (std::vector<MissingRange>{{16384, 49152}, {65536, 81920}}));
  EXPECT_EQ(ranges_of("MFFFF"), (std::vector<MissingRange>{{0, 16384}}));

  // 512 missing blocks are one range of exactly 8 MiB; 513 split after it.
  const std::string found(200, 'F');
  EXPECT_EQ(ranges_of(found + std::string(512, 'M')),
            (std::vector<MissingRange>{{200 * 16384, 200 * 16384 + 8388608}}));
  EXPECT_EQ(ranges_of(found + std::string(513, 'M') + "F"),
            (std::vector<MissingRange>{{200 * 16384, 200 * 16384 + 8388608},
                                       {200 * 16384 + 8388608, 200 * 16384 + 8388608 + 16384}}));

  std::string sixty_four, sixty_five;
  // Each "MF" is a range of its own, since the found block keeps it from merging with the next.
  for (int i = 0; i < 64; ++i) sixty_four += "MF";
  sixty_five = sixty_four + "M";
  EXPECT_EQ(ranges_of(sixty_four).size(), 64u);
  // 65 of 132 blocks are missing, about half, so the share would pass. The number of ranges causes
  // the refusal, with the same error text.
  auto refused = plan_incremental_reconstruction(cache.map(sixty_five + "FFF"), cache.cached);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "insufficient reusable installer blocks");
}

TEST(PlanAssembly, CopiesFoundBlocksAndLeavesMissingZero) {
  OneChunkCache cache;
  auto plan = plan_incremental_reconstruction(cache.map("FMFF"), cache.cached);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->missing_bytes, 16384u);
  ASSERT_EQ(plan->bytes.size(), 4u * 16384);
  for (int block : {0, 2, 3})
    EXPECT_TRUE(std::equal(cache.cached.begin(), cache.cached.end(), plan->bytes.begin() + block * 16384));
  // The gap keeps its full length in the output, so fetched bytes can be written in at the offsets
  // of their range.
  EXPECT_TRUE(std::all_of(plan->bytes.begin() + 16384, plan->bytes.begin() + 32768, [](auto b) { return b == 0; }));
}

TEST(PlanAssembly, UpperCaseDigestIsNeverReused) {
  OneChunkCache cache;
  auto m = cache.map("FFFF");
  // Upper-case hex passes validation, but digests are compared as text, so block 1 is fetched
  // although its bytes are in the cache.
  std::transform(m.blocks[1].sha256.begin(), m.blocks[1].sha256.end(), m.blocks[1].sha256.begin(), ::toupper);
  auto plan = plan_incremental_reconstruction(m, cache.cached);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->ranges, (std::vector<MissingRange>{{16384, 32768}}));
}

TEST(PlanAssembly, RepeatedChunksAndWholeReuse) {
  const Bytes zeros(1 << 20, 0);  // every chunk of zeros is the same chunk
  auto index = kel::updater::index_cached_chunks(zeros);
  // The index holds one entry per distinct chunk; the limit leaves room for a shorter chunk at the
  // end beside the repeated one.
  EXPECT_LT(index.size(), 3u);
  auto plan = plan_incremental_reconstruction(kel::updater::make_block_map(zeros), zeros);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->ranges.empty());
  EXPECT_EQ(plan->missing_bytes, 0u);
  EXPECT_EQ(plan->bytes, zeros);
}

// Plans for synthetic releases on a 64 MiB base: the missing ranges fetched from the new
// installer must rebuild it exactly.
class SyntheticRelease : public ::testing::Test {
 protected:
  // Made once for the suite because 64 MiB is costly to generate. The tests share it and must not
  // change it.
  static void SetUpTestSuite() { base_ = new Bytes(synthetic::random_bytes(64 << 20, 2024)); }
  static void TearDownTestSuite() { delete base_; }

  // Plans the step from the base to next, plays the download by copying the ranges out of next,
  // and compares the result. A refusal is returned at once, so callers must check the plan; an
  // accepted plan comes back with its bytes already complete. The checks are EXPECT because the
  // function returns a value.
  static kel::Result<kel::updater::ReconstructionPlan> plan_for(const Bytes& next) {
    auto plan = plan_incremental_reconstruction(kel::updater::make_block_map(next), *base_);
    if (!plan) return plan;
    std::uint64_t sum = 0, previous_end = 0;
    for (const auto& r : plan->ranges) {
      EXPECT_LT(r.start, r.end);
      // Ranges are non-empty, in order and without overlap. One may start where the previous one
      // ends, as happens when a long gap is split.
      EXPECT_GE(r.start, previous_end);
      EXPECT_LE(r.end - r.start, kel::updater::kMaxRangeLength);
      previous_end = r.end;
      sum += r.end - r.start;
      std::copy(next.begin() + static_cast<std::ptrdiff_t>(r.start), next.begin() + static_cast<std::ptrdiff_t>(r.end),
                plan->bytes.begin() + static_cast<std::ptrdiff_t>(r.start));
    }
    EXPECT_EQ(sum, plan->missing_bytes);
    EXPECT_TRUE(plan->bytes == next) << "rebuilt installer differs";
    return plan;
  }

  static Bytes* base_;
};
Bytes* SyntheticRelease::base_ = nullptr;

TEST_F(SyntheticRelease, FiveSmallInsertions) {
  std::vector<std::size_t> at;
  const Bytes next = synthetic::with_insertions(*base_, 5, 1024, 1, &at);
  auto plan = plan_for(next);
  ASSERT_TRUE(plan) << plan.error();
  // Each insertion shifts the bytes behind it, so a small number of ranges shows that unchanged
  // blocks are found again at other offsets.
  EXPECT_GE(plan->ranges.size(), 5u);
  EXPECT_LE(plan->ranges.size(), 10u);
  EXPECT_LE(plan->missing_bytes * 100, next.size() * 2);  // at most 2 %
  for (auto offset : at)
    EXPECT_TRUE(std::any_of(plan->ranges.begin(), plan->ranges.end(),
                            [&](const MissingRange& r) { return r.start <= offset && offset + 1024 <= r.end; }))
        << "insertion at " << offset << " not fetched";
}

TEST_F(SyntheticRelease, OnePercentChangedInClusters) {
  const Bytes next = synthetic::with_clustered_changes(*base_, 0.01, 16, 2);
  auto plan = plan_for(next);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_GE(plan->ranges.size(), 16u);
  EXPECT_LE(plan->ranges.size(), 32u);
  // Multiplying by 100 keeps the comparison in whole numbers.
  EXPECT_GE(plan->missing_bytes * 100, next.size());      // at least the changed 1 %
  EXPECT_LE(plan->missing_bytes * 100, next.size() * 8);  // a few chunks around each cluster
}

TEST_F(SyntheticRelease, AppendedTail) {
  const Bytes next = synthetic::with_tail(*base_, 1 << 20, 3);
  auto plan = plan_for(next);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_GE(plan->ranges.size(), 1u);
  // The old last chunk ended with the file; with more data behind it the cut can fall elsewhere,
  // so it may have to be fetched too.
  EXPECT_LE(plan->ranges.size(), 2u);  // the tail, and at most the old last chunk before it
  EXPECT_EQ(plan->ranges.back().end, next.size());
  EXPECT_GE(plan->missing_bytes, 1u << 20);
  // Allows two chunks of the largest size beyond the 1 MiB tail.
  EXPECT_LE(plan->missing_bytes, (1u << 20) + 2 * 262144);
}

TEST_F(SyntheticRelease, EntirelyNewDataFallsBackToFullDownload) {
  const Bytes next = synthetic::random_bytes(64 << 20, 9999);
  auto plan = plan_for(next);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "insufficient reusable installer blocks");
}

}  // namespace
