/*
 * Tests the way from a logo's data URL to raw RGBA pixels: text checks, strict base64, then PNG
 * decoding. Each stage has its own error texts, and the tests use them to tell which stage refused
 * the input. Valid pictures come from the shared `png_file` helper, and `rgba_pixels` gives the
 * pixels they must decode to. Damaged or hostile files are made by editing the bytes of a valid
 * one.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "branding/logo.hpp"
#include "support.hpp"

namespace kel::branding {
namespace {

// Given for a readable PNG of the wrong format or size. Tests of broken data check that the error
// is not this one, so the two causes stay apart.
const std::string kNotRgba = "Brand logo must be a normalized RGBA PNG up to 512 pixels";

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(StrictBase64, AcceptsOnlyCanonicalPaddedText) {
  struct Case {
    std::string text;
    // The decoded bytes when `ok` is set, the complete error text otherwise.
    std::string decoded_or_error;
    bool ok;
  };
  // Symbols are reported by their character code, as 82 for "R". `QR==` would give the same "A" as
  // `QQ==`, because the last four bits of its second symbol are dropped; they are 0001 and not
  // zero, so it is refused. `QUJ=` fails likewise on two leftover bits. Each byte string thus has
  // a single accepted text.
  const std::vector<Case> cases = {
      {"", "", true},
      {"QQ==", "A", true},
      {"QUI=", "AB", true},
      {"QUJD", "ABC", true},
      {"++//", "\xfb\xef\xff", true},
      {"QQ", "Invalid padding", false},
      {"QUI", "Invalid padding", false},
      {"QQ=", "Invalid padding", false},
      {"QUJD====", "Invalid padding", false},
      {"Q", "Invalid input length: 1", false},
      {"QUJDR", "Invalid input length: 5", false},
      {"QU\nJD", "Invalid symbol 10, offset 2.", false},
      {"QUJ D", "Invalid symbol 32, offset 3.", false},
      {"QU-_", "Invalid symbol 45, offset 2.", false},
      {"QQ==QQ==", "Invalid symbol 81, offset 4.", false},
      {"QR==", "Invalid last symbol 82, offset 1.", false},
      {"QUJ=", "Invalid last symbol 74, offset 2.", false},
  };
  for (const auto& c : cases) {
    auto r = decode_base64_strict(c.text);
    if (c.ok) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(as_text(*r), c.decoded_or_error) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.decoded_or_error) << c.text;
    }
  }
  // Lengths 0 to 6 meet every remainder of division by three, and so endings with no, one and two
  // padding signs.
  for (std::size_t n = 0; n < 7; ++n) {
    std::vector<std::uint8_t> bytes(n);
    // Wraps at 256, so the bytes vary on both sides of 128: 200, 237, then 274 - 256 = 18.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = std::uint8_t(i * 37 + 200);
    EXPECT_EQ(decode_base64_strict(encode_base64(bytes)).value(), bytes) << n;
  }
}

TEST(DecodeBrandLogo, TextChecksComeFirst) {
  // No logo is a success without a picture, not an error.
  EXPECT_EQ(decode_brand_logo("").value(), std::nullopt);
  std::string exact(7'000'000, 'A');
  // Overwrites the first characters without changing the total, which stays at exactly 7,000,000.
  // That text passes the size check and fails later; one more character fails on size.
  exact.replace(0, kLogoPrefix.size(), kLogoPrefix);
  auto at_limit = decode_brand_logo(exact);
  ASSERT_FALSE(at_limit);
  EXPECT_NE(at_limit.error(), "Brand logo is too large");
  EXPECT_EQ(decode_brand_logo(exact + "A").error(), "Brand logo is too large");
  EXPECT_EQ(decode_brand_logo("DATA:IMAGE/PNG;BASE64,AAAA").error(), "Native brand logos require normalized PNG");
  EXPECT_EQ(decode_brand_logo("data:image/jpeg;base64,/9j/").error(), "Native brand logos require normalized PNG");
  EXPECT_EQ(decode_brand_logo("data:image/png").error(), "Native brand logos require normalized PNG");
  auto png = testing::data_url(testing::png_file(2, 2));
  // Position 30 lies in the base64 part, so the line break reaches that decoder. The 15 characters
  // compared are the message up to the symbol's number.
  EXPECT_EQ(decode_brand_logo(png.substr(0, 30) + "\n" + png.substr(30)).error().substr(0, 15), "Invalid symbol ");
  // A prefix with nothing after it is valid base64 for zero bytes, so the failure has to come from
  // the PNG decoder.
  auto empty = decode_brand_logo(std::string(kLogoPrefix));
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().empty());
  EXPECT_NE(empty.error(), kNotRgba);
}

TEST(DecodeBrandLogo, OnlyEightBitRgbaUpTo512Pixels) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> png;
    bool ok;
  };
  // The limit of 512 is inclusive and holds for each side on its own. Other colour types and
  // 16-bit samples are refused, not converted.
  const std::vector<Case> cases = {
      {"512 x 512 RGBA", testing::png_file(512, 512), true},
      {"1 x 1 RGBA", testing::png_file(1, 1), true},
      {"513 x 1", testing::png_file(513, 1), false},
      {"1 x 513", testing::png_file(1, 513), false},
      {"RGB", testing::png_file(8, 8, PNG_COLOR_TYPE_RGB), false},
      {"palette", testing::png_file(8, 8, PNG_COLOR_TYPE_PALETTE), false},
      {"grey", testing::png_file(8, 8, PNG_COLOR_TYPE_GRAY), false},
      {"grey and alpha", testing::png_file(8, 8, PNG_COLOR_TYPE_GRAY_ALPHA), false},
      {"16-bit RGBA", testing::png_file(8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 16), false},
  };
  for (const auto& c : cases) {
    auto r = decode_brand_logo(testing::data_url(c.png));
    if (c.ok) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      // The result holds an optional, which is empty for an empty logo; both levels need a value
      // before the pixels are read.
      ASSERT_TRUE(*r);
      EXPECT_EQ((*r)->pixels.size(), std::size_t((*r)->width) * (*r)->height * 4) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), kNotRgba) << c.what;
    }
  }
}

TEST(DecodeBrandLogo, PixelsComeOutRawAndInterlacingMakesNoDifference) {
  auto plain = decode_brand_logo(testing::data_url(testing::png_file(37, 21))).value().value();
  // Neither 37 nor 21 is a multiple of 8, so the interlacing passes, laid out in 8 x 8 blocks, end
  // in incomplete blocks at the right and bottom.
  auto interlaced = decode_brand_logo(testing::data_url(testing::png_file(37, 21, PNG_COLOR_TYPE_RGB_ALPHA, 8, true)));
  ASSERT_TRUE(interlaced) << interlaced.error();
  EXPECT_EQ(plain, **interlaced);
  EXPECT_EQ(plain.width, 37u);
  EXPECT_EQ(plain.height, 21u);
  EXPECT_EQ(plain.pixels, testing::rgba_pixels(37, 21));
}

// PNG stores its integers with the highest byte first.
std::uint32_t be32(const std::uint8_t* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// A chunk placed right after the header.
std::vector<std::uint8_t> with_chunk(std::vector<std::uint8_t> png, const char* type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> chunk;
  const auto length = std::uint32_t(data.size());
  // The length counts the data alone, without type and checksum.
  for (int s = 24; s >= 0; s -= 8) chunk.push_back(std::uint8_t(length >> s));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The checksum covers type and data but not the length, so it starts four bytes in.
  uLong crc = crc32(0, chunk.data() + 4, uInt(chunk.size() - 4));
  for (int s = 24; s >= 0; s -= 8) chunk.push_back(std::uint8_t(crc >> s));
  // Eight bytes of signature, twelve for the header chunk's length, type and checksum, and its 13
  // bytes of data: the new chunk goes in at 33.
  const std::size_t after_header = 8 + 12 + be32(&png[8]);
  png.insert(png.begin() + std::ptrdiff_t(after_header), chunk.begin(), chunk.end());
  return png;
}

std::vector<std::uint8_t> deflated_zeros(std::size_t n) {
  // `compressBound` gives the largest size the result can need; `compress2` then sets `size` to
  // the bytes really written.
  std::vector<std::uint8_t> zeros(n, 0), out(compressBound(uLong(n)));
  uLongf size = uLongf(out.size());
  compress2(out.data(), &size, zeros.data(), uLong(n), 9);
  out.resize(size);
  return out;
}

TEST(DecodeBrandLogo, AncillaryChunksAreNeverInflatedAndDamageFailsCleanly) {
  const auto png = testing::png_file(16, 16);
  const auto expected = decode_brand_logo(testing::data_url(png)).value().value();
  // 64 MiB of zeros behind a text chunk and a colour profile: skipped, not inflated.
  const auto bomb = deflated_zeros(64u << 20);
  // A keyword of one letter, its closing zero, and compression method 0; the compressed data
  // follows. The profile chunk below begins the same way.
  std::vector<std::uint8_t> ztxt = {'c', 0, 0};
  ztxt.insert(ztxt.end(), bomb.begin(), bomb.end());
  std::vector<std::uint8_t> iccp = {'p', 0, 0};
  iccp.insert(iccp.end(), bomb.begin(), bomb.end());
  // The extreme gamma value must change no pixel either, as the comparison with the plain picture
  // shows.
  for (const auto& file : {with_chunk(png, "zTXt", ztxt), with_chunk(png, "iCCP", iccp),
                           with_chunk(png, "gAMA", {0, 0, 0, 1})}) {
    auto r = decode_brand_logo(testing::data_url(file));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(**r, expected);
  }
  // Cut short, a wrong checksum, or not a PNG at all: the decoder's own text, nothing returned.
  auto cut = std::vector<std::uint8_t>(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2));
  auto corrupt = png;
  // Signature and header chunk take up 33 bytes, so the header remains intact and the fault lies
  // behind it.
  corrupt[40] ^= 0xFF;
  for (const auto& file : {cut, corrupt, std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}}) {
    auto r = decode_brand_logo(testing::data_url(file));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_NE(r.error(), kNotRgba);
  }
}

TEST(DecodeBrandLogo, AHugeDeclaredSizeIsRefusedFromTheHeader) {
  // A header claiming 100,000 x 100,000 pixels with almost no data behind it.
  auto png = testing::png_file(1, 1);
  for (int i = 0; i < 2; ++i) {
    // Width stands at 16 and height at 20, after the signature and the chunk's length and type.
    // The bytes 00 01 86 A0 make 100,000.
    std::uint8_t* field = &png[16 + 4 * i];
    field[0] = 0, field[1] = 0x01, field[2] = 0x86, field[3] = 0xA0;
  }
  // The checksum is computed anew over four bytes of type and 13 of data, and stored at 29.
  // Without that the file would be refused as damaged and the size check would not be reached.
  uLong crc = crc32(0, &png[12], 17);
  for (int s = 24, i = 0; s >= 0; s -= 8, ++i) png[29 + i] = std::uint8_t(crc >> s);
  EXPECT_EQ(decode_brand_logo(testing::data_url(png)).error(), kNotRgba);
}

}  // namespace
}  // namespace kel::branding
