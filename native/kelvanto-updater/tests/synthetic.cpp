/*
 * Builds repeatable byte buffers and altered copies of them, so a test knows exactly where two
 * installers differ. Each variant leaves its base untouched and takes its new bytes from the same
 * seeded generator, so equal arguments give equal results.
 */
#include "synthetic.hpp"

#include <algorithm>
#include <cstring>

namespace kel::updater::synthetic {

Bytes random_bytes(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  std::uint64_t state = seed;
  std::size_t i = 0;
  while (i < size) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The last word is cut to what remains: size 10 takes 8 bytes, then 2.
    const std::size_t n = std::min<std::size_t>(8, size - i);
    std::memcpy(out.data() + i, &z, n);
    i += n;
  }
  return out;
}

Bytes with_insertions(const Bytes& base, int count, std::size_t length, std::uint64_t seed,
                      std::vector<std::size_t>* offsets) {
  Bytes out;
  out.reserve(base.size() + static_cast<std::size_t>(count) * length);
  std::size_t from = 0;
  for (int k = 1; k <= count; ++k) {
    // The points split the base into count + 1 parts: 1000 bytes and count 3 give 250, 500 and
    // 750.
    const std::size_t at = base.size() * static_cast<std::size_t>(k) / static_cast<std::size_t>(count + 1);
    out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(from), base.begin() + static_cast<std::ptrdiff_t>(at));
    // Taken before the insert, so it includes earlier insertions: with length 10 those points
    // become 250, 510 and 770.
    if (offsets) offsets->push_back(out.size());
    const Bytes extra = random_bytes(length, seed + static_cast<std::uint64_t>(k));
    out.insert(out.end(), extra.begin(), extra.end());
    from = at;
  }
  out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(from), base.end());
  return out;
}

Bytes with_clustered_changes(const Bytes& base, double share, int clusters, std::uint64_t seed) {
  Bytes out = base;
  // `clusters` must not be 0, since it divides here and below.
  const std::size_t run = static_cast<std::size_t>(static_cast<double>(base.size()) * share) / static_cast<std::size_t>(clusters);
  const Bytes noise = random_bytes(run, seed);
  for (int k = 0; k < clusters; ++k) {
    const std::size_t at = base.size() * (2 * static_cast<std::size_t>(k) + 1) / (2 * static_cast<std::size_t>(clusters));
    // Setting the low bit keeps the XOR mask nonzero, so each byte of a run really changes.
    for (std::size_t i = 0; i < run && at + i < out.size(); ++i) out[at + i] ^= static_cast<std::uint8_t>(noise[i] | 1);
  }
  return out;
}

Bytes with_tail(const Bytes& base, std::size_t length, std::uint64_t seed) {
  Bytes out = base;
  const Bytes tail = random_bytes(length, seed);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace kel::updater::synthetic
