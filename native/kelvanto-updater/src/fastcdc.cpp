#include "kelvanto/updater/fastcdc.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace kel::updater::fastcdc {

namespace {

struct Tables {
  std::array<std::uint64_t, 256> gear{};
  std::array<std::uint64_t, 256> gear_doubled{};  // 2 * G[i] mod 2^64, for two bytes per step
};

const Tables& tables() {
  static const Tables t = [] {
    Tables out;
    for (unsigned i = 0; i < 256; ++i) {
      unsigned char input[64];
      std::fill(std::begin(input), std::end(input), static_cast<unsigned char>(i));
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EVP_Digest(input, sizeof input, md, &len, EVP_md5(), nullptr);
      std::uint64_t g = 0;
      for (int b = 0; b < 8; ++b) g = (g << 8) | md[b];
      out.gear[i] = g;
      out.gear_doubled[i] = g << 1;
    }
    return out;
  }();
  return t;
}

}  // namespace

const std::array<std::uint64_t, 256>& gear_table() { return tables().gear; }

std::size_t cut(ByteView rest) {
  const std::size_t remaining = rest.size();
  if (remaining <= kMinSize) return remaining;
  const std::size_t limit = std::min(remaining, kMaxSize);
  const std::size_t center = std::min(remaining, kAvgSize);
  // The reference loop steps two bytes at a time up to these bounds, so an odd last byte of
  // either region is never examined; the cut points must keep that.
  const std::size_t center_even = center / 2 * 2;
  const std::size_t limit_even = limit / 2 * 2;
  const Tables& t = tables();
  const std::uint64_t* g = t.gear.data();
  const std::uint64_t* g2 = t.gear_doubled.data();
  const std::uint8_t* p = rest.data();

  // Two bytes per step: h' = 4h + 2G[a] tested against the doubled mask is the one-byte test
  // of 2h + G[a]; then adding G[b] gives the second byte's hash. kMinSize and both bounds are
  // even, so the steps never straddle a bound.
  std::uint64_t h = 0;
  std::size_t i = kMinSize;
  constexpr std::uint64_t small2 = kMaskSmall << 1;
  constexpr std::uint64_t large2 = kMaskLarge << 1;
  for (; i < center_even; i += 2) {
    h = (h << 2) + g2[p[i]];
    if ((h & small2) == 0) return i;
    h += g[p[i + 1]];
    if ((h & kMaskSmall) == 0) return i + 1;
  }
  for (; i < limit_even; i += 2) {
    h = (h << 2) + g2[p[i]];
    if ((h & large2) == 0) return i;
    h += g[p[i + 1]];
    if ((h & kMaskLarge) == 0) return i + 1;
  }
  return limit;
}

}  // namespace kel::updater::fastcdc
