#include "kelvanto/assets/utf8.hpp"

#include <gtest/gtest.h>

namespace kel::assets {
namespace {

constexpr const char* kRep = "\xEF\xBF\xBD";

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"\xE5\x9B\xBE\xE6\xA0\x87", "\xE5\x9B\xBE\xE6\xA0\x87"},  // 图标
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // 4-byte form
      {"a\xFF" "b", std::string("a") + kRep + "b"},
      {"\xC0\xAF", std::string(kRep) + kRep},                    // overlong lead is invalid alone
      {"\xE0\x80\x80", std::string(kRep) + kRep + kRep},         // overlong 3-byte form
      {"\xED\xA0\x80", std::string(kRep) + kRep + kRep},         // surrogate
      {"\xF4\x90\x80\x80", std::string(kRep) + kRep + kRep + kRep},  // above U+10FFFF
      {"\xE6\xA0", kRep},                                        // truncated at the end
      {"\xE6\xA0x", std::string(kRep) + "x"},                    // truncated before ASCII
      {"\xF0\x9F\x98", kRep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
}  // namespace kel::assets
