#pragma once
// FastCDC (2020 form, normalised chunking at level 1) with the parameters that the release
// side's block maps are cut with: a change here changes every cut point and makes the cached
// installer useless for incremental updates.
#include <array>
#include <cstddef>
#include <cstdint>

#include "kelvanto/updater/bytes.hpp"

namespace kel::updater::fastcdc {

inline constexpr std::size_t kMinSize = 16384;
inline constexpr std::size_t kAvgSize = 65536;
inline constexpr std::size_t kMaxSize = 262144;
inline constexpr std::uint64_t kMaskSmall = 0x0000D90703537000ULL;  // before the average length
inline constexpr std::uint64_t kMaskLarge = 0x0000D90F03530000ULL;  // from the average length on

// G[i]: the first 8 bytes, big-endian, of MD5 over 64 bytes of value i.
const std::array<std::uint64_t, 256>& gear_table();

// The length of the chunk that begins at rest[0], rest being everything up to the input's end.
std::size_t cut(ByteView rest);

// Calls each(offset, length) for the chunks of `data`, back to back from offset 0.
template <class F>
void for_each_chunk(ByteView data, F&& each) {
  std::size_t offset = 0;
  while (offset < data.size()) {
    std::size_t length = cut(data.subspan(offset));
    each(offset, length);
    offset += length;
  }
}

}  // namespace kel::updater::fastcdc
