#pragma once
// SipHash with its 128-bit output, the hash behind the packaged table's perfect-hash index.
// The build tool and the program's lookup must agree on every bit, so both use this one copy.
// Rounds are parameters so the reference 2-4 vectors can check the same code that runs as 1-3.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kel::assets {

struct Hash128 {
  std::uint64_t first = 0;   // the first 64-bit half of the output (bytes 0..7, little-endian)
  std::uint64_t second = 0;  // the second half (bytes 8..15)
  friend bool operator==(const Hash128&, const Hash128&) = default;
};

namespace siphash_detail {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

constexpr std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct State {
  std::uint64_t v0, v1, v2, v3;
  constexpr void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

}  // namespace siphash_detail

// SipHash-c-d, 128-bit output, keyed with (k0, k1) as the reference reads its 16 key bytes.
template <int C, int D>
constexpr Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, const unsigned char* in,
                             std::size_t len) noexcept {
  using namespace siphash_detail;
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee,
          k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = len - len % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le64(in + i);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(len) << 56;
  for (std::size_t i = 0; i < len % 8; ++i) last |= static_cast<std::uint64_t>(in[whole + i]) << (8 * i);
  s.v3 ^= last;
  for (int r = 0; r < C; ++r) s.round();
  s.v0 ^= last;

  s.v2 ^= 0xee;
  for (int r = 0; r < D; ++r) s.round();
  Hash128 out;
  out.first = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int r = 0; r < D; ++r) s.round();
  out.second = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  return siphash128<1, 3>(k0, k1, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace kel::assets
