#pragma once
// Synthetic installers for the plan's tests and benchmark: a pseudo-random base and the kinds
// of change real releases show.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvanto/updater/bytes.hpp"

namespace kel::updater::synthetic {

// Deterministic pseudo-random bytes (splitmix64).
Bytes random_bytes(std::size_t size, std::uint64_t seed);

// `count` insertions of `length` random bytes, evenly spread; `offsets` gets where each one
// landed in the result.
Bytes with_insertions(const Bytes& base, int count, std::size_t length, std::uint64_t seed,
                      std::vector<std::size_t>* offsets = nullptr);

// About `share` of the bytes overwritten in `clusters` runs of equal length, evenly spread.
Bytes with_clustered_changes(const Bytes& base, double share, int clusters, std::uint64_t seed);

// The base followed by `length` new bytes.
Bytes with_tail(const Bytes& base, std::size_t length, std::uint64_t seed);

}  // namespace kel::updater::synthetic
