#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "kelvanto/updater/base64.hpp"
#include "synthetic.hpp"

namespace {

using kel::updater::decode_base64;
using kel::updater::decode_base64_text;

TEST(Base64, DecodesWhatOpenSslEncodes) {
  const auto data = kel::updater::synthetic::random_bytes(64, 5);
  for (std::size_t n = 0; n <= data.size(); ++n) {
    std::string text(4 * ((n + 2) / 3) + 1, '\0');
    text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                                         static_cast<int>(n))));
    auto decoded = decode_base64(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, kel::updater::Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

TEST(Base64, RefusesAnythingNonCanonical) {
  const char* refused[] = {
      "QQ",        // padding missing
      "QQ=",       // short
      "QR==",      // non-zero trailing bits
      "QUJ=",      // non-zero trailing bits
      "Q===",      // three padding characters
      "QQ=A",      // padding before data
      "QQ==QUJD",  // padding in the middle
      "QUJD\n",    // line break
      " QUJD",     // space
      "QU-_",      // URL alphabet
      "QUJD====",  // padding group
  };
  for (const char* text : refused) EXPECT_FALSE(decode_base64(text)) << text;
}

TEST(Base64, TextMustBeUtf8) {
  struct Case {
    const char* b64;
    bool ok;
  };
  const Case cases[] = {
      {"5bKa", true},   // 岚
      {"8J+Ygg==", true},  // a four-byte character
      {"/w==", false},  // 0xff
      {"wK8=", false},  // overlong "/"
      {"7aCA", false},  // a surrogate
      {"5bI=", false},  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(decode_base64_text(c.b64)), c.ok) << c.b64;
  EXPECT_EQ(*decode_base64_text("5bKa"), "岚");
}

}  // namespace
