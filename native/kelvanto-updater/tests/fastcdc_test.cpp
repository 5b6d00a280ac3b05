// The chunker against a plain one-byte-at-a-time reading of the rule, written here on its own
// (its own gear table included), on lengths around every bound the rule names.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

#include "kelvanto/updater/fastcdc.hpp"
#include "synthetic.hpp"

namespace {

using kel::updater::Bytes;
using kel::updater::ByteView;
namespace fastcdc = kel::updater::fastcdc;

std::array<std::uint64_t, 256> reference_gear() {
  std::array<std::uint64_t, 256> g{};
  for (int i = 0; i < 256; ++i) {
    std::vector<unsigned char> input(64, static_cast<unsigned char>(i));
    unsigned char md[16];
    EVP_Q_digest(nullptr, "MD5", nullptr, input.data(), input.size(), md, nullptr);
    for (int b = 0; b < 8; ++b) g[i] = (g[i] << 8) | md[b];
  }
  return g;
}

const std::array<std::uint64_t, 256> kGear = reference_gear();

// `examine_odd_tail`: false is the rule as fixed (offsets only below 2*floor(L/2), the small
// mask below 2*floor(C/2)); true examines every offset below L with the small mask below C.
std::size_t reference_cut(ByteView rest, bool examine_odd_tail = false) {
  const std::size_t r = rest.size();
  if (r <= 16384) return r;
  const std::size_t l = std::min<std::size_t>(r, 262144);
  const std::size_t c = std::min<std::size_t>(r, 65536);
  const std::size_t end = examine_odd_tail ? l : 2 * (l / 2);
  const std::size_t center = examine_odd_tail ? c : 2 * (c / 2);
  std::uint64_t h = 0;
  for (std::size_t i = 16384; i < end; ++i) {
    h = 2 * h + kGear[rest[i]];
    const std::uint64_t mask = i < center ? 0x0000D90703537000ULL : 0x0000D90F03530000ULL;
    if ((h & mask) == 0) return i;
  }
  return l;
}

std::vector<std::size_t> reference_chunks(ByteView data) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at < data.size();) {
    out.push_back(reference_cut(data.subspan(at)));
    at += out.back();
  }
  return out;
}

std::vector<std::size_t> library_chunks(ByteView data) {
  std::vector<std::size_t> out;
  std::size_t expected_offset = 0;
  fastcdc::for_each_chunk(data, [&](std::size_t offset, std::size_t length) {
    EXPECT_EQ(offset, expected_offset);
    expected_offset += length;
    out.push_back(length);
  });
  return out;
}

TEST(FastCdc, GearTableIsDerivedFromMd5) {
  const auto& g = fastcdc::gear_table();
  EXPECT_EQ(g[0], 0x3B5D3C7D207E37DCULL);
  EXPECT_EQ(g[1], 0x784D68BA91123086ULL);
  EXPECT_EQ(g[255], 0xAABD2B2A451504E1ULL);
  EXPECT_EQ(g, kGear);
}

TEST(FastCdc, MasksHaveTheirBitCounts) {
  EXPECT_EQ(__builtin_popcountll(fastcdc::kMaskSmall), 17);
  EXPECT_EQ(__builtin_popcountll(fastcdc::kMaskLarge), 15);
}

TEST(FastCdc, CutAgreesWithReferenceAtBoundaryLengths) {
  const Bytes data = kel::updater::synthetic::random_bytes(600000, 7);
  const std::size_t lengths[] = {1,     2,     16383, 16384, 16385, 16386,  16387,  30001,  30002,
                                 65535, 65536, 65537, 65538, 65539, 131071, 131072, 262143, 262144,
                                 262145, 262146, 262147, 524288, 600000};
  // Every start offset gives a different input; a few are enough to hit cuts in each region.
  for (std::size_t start : {0u, 1u, 4097u, 33333u}) {
    for (std::size_t len : lengths) {
      if (start + len > data.size()) continue;
      ByteView rest(data.data() + start, len);
      EXPECT_EQ(fastcdc::cut(rest), reference_cut(rest)) << "start " << start << " length " << len;
    }
  }
}

TEST(FastCdc, CutAgreesWithReferenceOnManyLengths) {
  const Bytes data = kel::updater::synthetic::random_bytes(262146, 11);
  std::uint64_t x = 12345;
  for (int k = 0; k < 400; ++k) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::size_t len = 16385 + static_cast<std::size_t>((x >> 33) % (262146 - 16385 + 1));
    ByteView rest(data.data(), len);
    ASSERT_EQ(fastcdc::cut(rest), reference_cut(rest)) << "length " << len;
  }
}

TEST(FastCdc, ShortInputsAreOneChunk) {
  const Bytes data = kel::updater::synthetic::random_bytes(16385, 3);
  for (std::size_t len : {1u, 100u, 16384u, 16385u}) {
    const auto chunks = library_chunks(ByteView(data.data(), len));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], len);
  }
}

// An input whose only match lies at the odd last offset of L: the rule never examines it, so
// the chunk runs to L, where examining every offset would cut one byte earlier.
TEST(FastCdc, OddLastByteIsNeverExamined) {
  for (std::size_t len : {30001u, 100001u}) {
    // A start without any match, so that the tail alone decides.
    Bytes data;
    for (std::uint64_t seed = 99; data.empty() || reference_cut(data, true) != len; ++seed)
      data = kel::updater::synthetic::random_bytes(len, seed);
    bool placed = false;
    const std::uint64_t mask = len <= 65536 ? fastcdc::kMaskSmall : fastcdc::kMaskLarge;
    for (std::uint64_t seed = 1; seed < 20000000 && !placed; ++seed) {
      // The hash at an offset depends only on the 64 bytes ending there; vary those until the
      // last offset matches, then make sure nothing earlier does.
      const Bytes tail = kel::updater::synthetic::random_bytes(64, seed);
      std::uint64_t h = 0;
      for (auto b : tail) h = 2 * h + kGear[b];
      if ((h & mask) != 0) continue;
      std::copy(tail.begin(), tail.end(), data.end() - 64);
      placed = reference_cut(data, true) == len - 1;
    }
    ASSERT_TRUE(placed) << "no input found for length " << len;
    EXPECT_EQ(reference_cut(data), len);
    EXPECT_EQ(fastcdc::cut(data), len);
  }
}

TEST(FastCdc, ChunkListsAgreeWithReference) {
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes low_entropy = kel::updater::synthetic::random_bytes(3 << 20, 5);
  for (auto& b : low_entropy) b &= 0x03;
  const Case cases[] = {
      {"random 16 MiB", kel::updater::synthetic::random_bytes(16 << 20, 21)},
      {"random odd length", kel::updater::synthetic::random_bytes((4 << 20) + 12345, 22)},
      {"zeros", Bytes(3 << 20, 0)},
      {"four symbols", low_entropy},
  };
  for (const auto& c : cases) {
    const auto expected = reference_chunks(c.data);
    const auto got = library_chunks(c.data);
    EXPECT_EQ(got, expected) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_LE(got[i], fastcdc::kMaxSize) << c.name;
      if (i + 1 < got.size()) {
        EXPECT_GE(got[i], fastcdc::kMinSize) << c.name;
      }
    }
  }
}

}  // namespace
