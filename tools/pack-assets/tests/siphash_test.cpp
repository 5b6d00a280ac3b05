/*
 * Checks the SipHash code against two outside sources: fixed reference tags for 2-4 rounds, and
 * OpenSSL for both 1-3 and 2-4 on generated keys and messages. The code under test works with
 * 64-bit halves while both sources use bytes, so le64 turns key bytes into halves and to_bytes
 * turns the result into a 16-byte tag, both little-endian. The last test fixes which half of the
 * key siphash13_128 takes first.
 */
#include "kelvanto/assets/siphash.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kel::assets {
namespace {

using Tag = std::array<std::uint8_t, 16>;

// first fills bytes 0 to 7 and second 8 to 15, lowest byte first: a first of 0x0102030405060708
// starts the tag with 08 07.
Tag to_bytes(const Hash128& h) {
  Tag out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(h.first >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(h.second >> (8 * i));
  }
  return out;
}

Tag from_hex(const char* hex) {
  Tag out{};
  for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return out;
}

// Going from p[7] down leaves p[0] in the lowest byte, whatever the host's byte order: bytes 00 to
// 07 give 0x0706050403020100.
std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The reference distribution's 128-bit SipHash-2-4 tags: key 00..0f, message 00..len-1.
TEST(SipHash, MatchesReference24Vectors) {
  static const char* const kTags[] = {
      "a3817f04ba25a8e66df67214c7550293", "da87c1d86b99af44347659119b22fc45",
      "8177228da4a45dc7fca38bdef60affe4", "9c70b60c5267a94e5f33b6b02985ed51",
      "f88164c12d9c8faf7d0f6e7c7bcd5579", "1368875980776f8854527a07690e9627",
      "14eeca338b208613485ea0308fd7a15e", "a1f1ebbed8dbc153c0b84aa61ff08239",
      "3b62a9ba6258f5610f83e264f31497b4", "264499060ad9baabc47f8b02bb6d71ed",
      "00110dc378146956c95447d3f3d0fbba", "0151c568386b6677a2b4dc6f81e5dc18",
      "d626b266905ef35882634df68532c125", "9869e247e9c08b10d029934fc4b952f7",
      "31fcefac66d7de9c7ec7485fe4494902", "5493e99933b0a8117e08ec0f97cfc3d9",
      "6ee2a4ca67b054bbfd3315bf85230577",
  };
  std::uint8_t key[16], msg[17];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 17; ++i) msg[i] = static_cast<std::uint8_t>(i);
  // The 17 tags stand for lengths 0 to 16, which take in the empty message, partial 8-byte words,
  // and one and two whole words.
  for (std::size_t len = 0; len < std::size(kTags); ++len) {
    EXPECT_EQ(to_bytes(siphash128<2, 4>(le64(key), le64(key + 8), msg, len)), from_hex(kTags[len])) << "length " << len;
  }
}

// OpenSSL's SipHash is an independent implementation with selectable rounds.
Tag openssl_siphash(const std::uint8_t key[16], const std::vector<std::uint8_t>& msg, unsigned c, unsigned d) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  std::size_t size = 16;
  // The parameters hold pointers to size, c and d, so these must stay alive until EVP_MAC_init has
  // read them. A size of 16 asks for the 128-bit tag.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d), OSSL_PARAM_construct_end()};
  Tag out{};
  std::size_t out_len = 0;
  const bool ok = EVP_MAC_init(ctx, key, 16, params) == 1 && EVP_MAC_update(ctx, msg.data(), msg.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &out_len, out.size()) == 1 && out_len == 16;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok);
  return out;
}

TEST(SipHash, AgreesWithOpenSslFor13And24) {
  // The fixed seed makes a failure repeatable; lengths 0 to 79 meet each remainder modulo 8 ten
  // times.
  std::mt19937_64 rng(7);
  for (std::size_t len = 0; len < 80; ++len) {
    std::uint8_t key[16];
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> msg(len);
    for (auto& b : msg) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(to_bytes(siphash128<1, 3>(le64(key), le64(key + 8), msg.data(), len)), openssl_siphash(key, msg, 1, 3))
        << "length " << len;
    EXPECT_EQ(to_bytes(siphash128<2, 4>(le64(key), le64(key + 8), msg.data(), len)), openssl_siphash(key, msg, 2, 4))
        << "length " << len;
  }
}

TEST(SipHash, TableHashIsKeyedWithZeroAndTheHashKey) {
  const std::string text = "/assets/index.js";
  const std::uint64_t k = 0x0123456789abcdefULL;
  std::uint8_t key[16] = {};
  // k goes into key bytes 8 to 15, lowest first, so key[8] is ef and key[15] is 01; swapped halves
  // would not match OpenSSL.
  for (int i = 0; i < 8; ++i) key[8 + i] = static_cast<std::uint8_t>(k >> (8 * i));
  EXPECT_EQ(to_bytes(siphash13_128(0, k, text)),
            openssl_siphash(key, std::vector<std::uint8_t>(text.begin(), text.end()), 1, 3));
}

}  // namespace
}  // namespace kel::assets
