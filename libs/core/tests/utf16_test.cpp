/*
 * Checks conversion between UTF-8 and UTF-16 in both directions. Lossy forms put U+FFFD in place
 * of bad input, while the strict form returns an error instead of text.
 */
#include "kelvanto/core/utf16.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  const std::string text = "zh-CN 岚禾 \xF0\x9F\x8E\xAC end";  // BMP, CJK and a supplementary character
  const std::u16string wide = kel::utf8_to_utf16(text);
  // U+1F3AC lies above U+FFFF, so it takes two units, 0xD83C and 0xDFAC.
  EXPECT_EQ(wide, u"zh-CN 岚禾 \U0001F3AC end");
  EXPECT_EQ(kel::utf16_to_utf8_lossy(wide), text);
  EXPECT_EQ(kel::utf16_to_utf8_strict(wide).value(), text);
}

TEST(Utf16, UnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string lossy;
  };
  // Each lone surrogate gets its own replacement, so the reversed pair gives two.
  const std::vector<Case> cases = {
      {std::u16string(u"a") + char16_t(0xD800) + u"b", "a\xEF\xBF\xBD" "b"},  // high without low
      {std::u16string(u"a") + char16_t(0xDC00), "a\xEF\xBF\xBD"},              // low alone at the end
      {std::u16string(1, char16_t(0xDBFF)), "\xEF\xBF\xBD"},                   // high alone at the end
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kel::utf16_to_utf8_lossy(c.in), c.lossy);
    auto strict = kel::utf16_to_utf8_strict(c.in);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "invalid utf-16: lone surrogate found");
  }
}

TEST(Utf16, InvalidUtf8IsReadLossilyBeforeConversion) {
  // The literal is split because b would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(kel::utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
}

TEST(Utf16, WideBufferStopsAtTheFirstNulOrTakesEveryUnit) {
  const char16_t with_nul[] = {u'a', u'b', 0, u'c'};
  EXPECT_EQ(kel::wide_buffer_text(with_nul, 4), "ab");
  // With no NUL present, the length argument alone ends the read.
  std::u16string full(32768, u'x');
  EXPECT_EQ(kel::wide_buffer_text(full.data(), full.size()).size(), 32768u);
}

}  // namespace
