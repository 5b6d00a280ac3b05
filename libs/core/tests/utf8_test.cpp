/*
 * Checks UTF-8 decoding on valid, overlong, surrogate, out-of-range and truncated input. The lossy
 * text, validity check, fault position and code point list must agree on where a bad sequence
 * starts and ends. Trimming of Unicode white space is covered last.
 */
#include "kelvanto/core/utf8.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace {

constexpr const char* kRep = "\xEF\xBF\xBD";

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
    std::size_t invalid_at;
  };
  constexpr auto npos = std::string_view::npos;
  // A bad sequence runs as far as its bytes could still begin a valid character. E6 A0 could, so
  // it gets one replacement; after E0 the byte 80 cannot follow, so E0 80 80 gets three.
  const Case cases[] = {
      {"", "", npos},
      {"plain/ascii", "plain/ascii", npos},
      {"\xE5\x9B\xBE\xE6\xA0\x87", "\xE5\x9B\xBE\xE6\xA0\x87", npos},  // 图标
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", npos},                  // 4-byte form
      {"a\xFF" "b", std::string("a") + kRep + "b", 1},
      {"\xC0\xAF", std::string(kRep) + kRep, 0},                    // overlong lead is invalid alone
      {"\xE0\x80\x80", std::string(kRep) + kRep + kRep, 0},         // overlong 3-byte form
      {"x\xED\xA0\x80", std::string("x") + kRep + kRep + kRep, 1},  // surrogate
      {"\xF4\x90\x80\x80", std::string(kRep) + kRep + kRep + kRep, 0},  // above U+10FFFF
      {"\xE6\xA0", kRep, 0},                                        // truncated at the end
      {"\xE5\xB2x", std::string(kRep) + "x", 0},                    // truncated before ASCII
      {"ok \xF0\x9F\x98", std::string("ok ") + kRep, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kel::utf8_lossy(c.in), c.out) << c.in;
    // Text is valid exactly when the lossy form leaves it unchanged.
    EXPECT_EQ(kel::is_valid_utf8(c.in), c.in == c.out) << c.in;
    EXPECT_EQ(kel::invalid_utf8_at(c.in), c.invalid_at) << c.in;
  }
}

TEST(Utf8, CodePointsRoundTripAndReplaceInvalidSubparts) {
  const std::string text = "a\xC2\xA0\xE5\xB2\x9A\xF0\x9F\x98\x80";  // a, NBSP, 岚, 😀
  const std::vector<char32_t> points = kel::utf8_code_points(text);
  // For example E5 B2 9A gives 0x5000 + 0xC80 + 0x1A = 0x5C9A.
  EXPECT_EQ(points, (std::vector<char32_t>{U'a', 0xA0, 0x5C9A, 0x1F600}));
  std::string back;
  for (char32_t c : points) kel::append_utf8(back, c);
  EXPECT_EQ(back, text);
  // The surrogate's three bytes are replaced one by one, the truncated pair at the end as one.
  EXPECT_EQ(kel::utf8_code_points("\xED\xA0\x80z\xE5\xB2"),
            (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD, U'z', 0xFFFD}));
}

}  // namespace

namespace {

TEST(Utf8, FaultTellsWhereValidTextEndsAndHowLongTheBadSequenceIs) {
  struct Case {
    std::string in;
    std::optional<kel::Utf8Fault> fault;
  };
  // A length of 0 means the text ended too early and more bytes could complete it; any other
  // length is the number of bad bytes.
  const Case cases[] = {
      {"fine \xE5\xB2\x9A", std::nullopt},
      {"a\xFF" "b", kel::Utf8Fault{1, 1}},
      {"ab\xE6\xA0x", kel::Utf8Fault{2, 2}},      // a lead and one follower, then ASCII
      {"ok \xF0\x9F\x98", kel::Utf8Fault{3, 0}},  // ends inside the sequence
      {"\xED\xA0\x80", kel::Utf8Fault{0, 1}},     // surrogate: the lead alone
  };
  for (const Case& c : cases) {
    auto got = kel::utf8_fault(c.in);
    ASSERT_EQ(got.has_value(), c.fault.has_value()) << c.in;
    if (!got) continue;
    EXPECT_EQ(got->valid_up_to, c.fault->valid_up_to) << c.in;
    EXPECT_EQ(got->invalid_length, c.fault->invalid_length) << c.in;
  }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  // Strips U+3000 in front and U+00A0 behind, but keeps the double space inside.
  EXPECT_EQ(kel::trim_unicode("\xE3\x80\x80 \t one  two\xC2\xA0\n"), "one  two");
  EXPECT_EQ(kel::trim_unicode(" \xE2\x80\xA8 "), "");
  EXPECT_EQ(kel::trim_unicode("x"), "x");
  EXPECT_FALSE(kel::is_white_space(0x200B));  // zero width space is not White_Space
}

}  // namespace
