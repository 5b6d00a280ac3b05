/*
 * Checks the shape of generated tokens, the two text forms of a UUID and whole-text comparison.
 */
#include "kelvanto/core/random.hpp"

#include <gtest/gtest.h>

TEST(ApiToken, TwoVersion4UuidsInLowerHex) {
  auto a = kel::make_api_token();
  auto b = kel::make_api_token();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  ASSERT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The token is two 32-digit UUIDs end to end: digit 12 of each is the version, digit 16 the
  // variant.
  for (std::size_t half : {0u, 32u}) {
    EXPECT_EQ((*a)[half + 12], '4');
    EXPECT_NE(std::string("89ab").find((*a)[half + 16]), std::string::npos);
  }
}

TEST(Uuid, TextForms) {
  kel::Uuid id{};
  // Multiplying by 17 doubles a hex digit: 10 gives 170, 0xaa.
  for (int i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(kel::uuid_simple(id), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(kel::uuid_hyphenated(id), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(ConstantTimeEqual, ComparesWholeText) {
  EXPECT_TRUE(kel::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(kel::constant_time_equal("abc", "abd"));
  EXPECT_FALSE(kel::constant_time_equal("abc", "ab"));
  EXPECT_TRUE(kel::constant_time_equal("", ""));
}
