/*
 * Tests turning a logo into a shortcut icon: fitting it into squares, packing six PNG pictures
 * into an ICO file, and storing the result in a cache folder. `entries` takes an ICO apart again,
 * so the tests can hold its directory against the pictures inside. The cache tests then check that
 * files are named by content, reused when present and written again when deleted. An icon prepared
 * in memory must not be given out for other pixels.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "branding/png_codec.hpp"
#include "branding/shortcut_icon.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "support.hpp"

namespace kel::branding {
namespace {

// Tests pass 255 where they need an opaque picture and keep the default where some transparency is
// wanted.
fw::Icon icon_of(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 0) {
  return fw::Icon{w, h, testing::rgba_pixels(w, h, alpha)};
}

// Reads a little-endian number by starting at its highest byte: 01 02 gives 0x0201.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + std::size_t(i)];
  return v;
}

// `side` and `bits` come from the ICO directory, `header` and `pixels` from the PNG it points to,
// so a disagreement between them can be seen.
struct Entry {
  std::uint32_t side;
  std::uint32_t bits;
  PngHeader header;
  std::vector<std::uint8_t> pixels;
};

// Expects the ICO header of reserved 0, type 1 and a picture count, six bytes in all, followed by
// directory entries of 16 bytes each.
std::vector<Entry> entries(const std::vector<std::uint8_t>& ico) {
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);
  std::vector<Entry> out;
  for (std::uint32_t i = 0; i < le(ico, 4, 2); ++i) {
    const std::size_t e = 6 + 16 * i;
    // An entry holds the picture's length at offset 8 and its position in the file at offset 12.
    std::span<const std::uint8_t> png(ico.data() + le(ico, e + 12, 4), le(ico, e + 8, 4));
    auto decoded = read_png(png, 1 << 22, [](const PngHeader&) -> Status { return {}; }).value();
    // The side is a single byte, which cannot hold 256; the format writes 0 for it.
    out.push_back({ico[e] == 0 ? 256u : std::uint32_t(ico[e]), le(ico, e + 6, 2), decoded.header, decoded.pixels});
    EXPECT_EQ(ico[e], ico[e + 1]);
  }
  return out;
}

TEST(ShortcutIcon, SixSquaresInOrderWithTheLogoFittedAndCentred) {
  auto ico = build_ico(icon_of(440, 136)).value();
  auto images = entries(ico);
  ASSERT_EQ(images.size(), 6u);
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].side, kIconSizes[i]);
    EXPECT_EQ(images[i].header.width, kIconSizes[i]);
    EXPECT_EQ(images[i].header.height, kIconSizes[i]);
    // The margins are transparent, so even an opaque wide logo is stored with alpha.
    EXPECT_EQ(images[i].header.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(images[i].bits, 32u);
  }
  // At 16: 16 x 4.95 rounds to 16 x 5, placed (16 - 5) / 2 = 5 rows down.
  const auto& small = images[0].pixels;
  // The fourth byte of a pixel is its alpha.
  auto alpha = [&](int x, int y) { return small[std::size_t(y * 16 + x) * 4 + 3]; };
  for (int y = 0; y < 16; ++y) {
    const bool inside = y >= 5 && y < 10;
    for (int x = 0; x < 16; ++x) EXPECT_EQ(alpha(x, y) != 0, inside) << x << "," << y;
  }
}

TEST(ShortcutIcon, OpaqueSquareLogosAreStoredAsRgbAndFillTheirSquares) {
  // The logo is square and leaves no margin, so no transparent pixel is added and the alpha
  // channel can be dropped.
  auto images = entries(build_ico(icon_of(512, 512, 255)).value());
  for (const auto& image : images) {
    EXPECT_EQ(image.header.color_type, PNG_COLOR_TYPE_RGB) << image.side;
    EXPECT_EQ(image.bits, 24u);
  }
  // Some transparency keeps RGBA.
  for (const auto& image : entries(build_ico(icon_of(512, 512)).value()))
    EXPECT_EQ(image.header.color_type, PNG_COLOR_TYPE_RGB_ALPHA) << image.side;
}

TEST(ShortcutIcon, ResamplingAveragesWhenReducingAndInterpolatesWhenEnlarging) {
  // Two columns, black and white: reduced to one pixel they average; enlarged to four the
  // outer pixels keep their colour and the inner ones lie between.
  fw::Icon two{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
  auto one = fit_into_square(two, 1);
  // The mean of 0 and 255 is 127.5, rounded up.
  EXPECT_EQ(one[0], 128);
  auto four = fit_into_square(two, 4);  // 4 x 2 at row 1
  // Skips the empty first row, four pixels of four bytes.
  const std::uint8_t* row = &four[4 * 4];
  EXPECT_EQ(row[0], 0);
  // The centre of the second output pixel lies a quarter of the way from black to white: 255 x
  // 0.25 = 63.75, rounded to 64. The third lies at three quarters, 191.25, rounded to 191.
  EXPECT_EQ(row[4], 64);
  EXPECT_EQ(row[8], 191);
  EXPECT_EQ(row[12], 255);
  // A 44 x 44 icon grows to the larger sizes and shrinks to the smaller ones.
  auto images = entries(build_ico(icon_of(44, 44, 255)).value());
  ASSERT_EQ(images.size(), 6u);
  // Three bytes per pixel, since the opaque square is stored without alpha.
  EXPECT_EQ(images[5].pixels.size(), 256u * 256 * 3);
}

TEST(ShortcutIcon, ShortPixelBufferIsRefused) {
  fw::Icon bad = icon_of(10, 10);
  // 399 bytes for 10 x 10 pixels, which need 400. A buffer with a byte too many is accepted below.
  bad.rgba.pop_back();
  EXPECT_EQ(build_ico(bad).error(), "Invalid decoded shortcut pixels");
  fw::Icon longer = icon_of(10, 10);
  longer.rgba.push_back(7);
  EXPECT_TRUE(build_ico(longer));
}

TEST(ShortcutIcon, StoredByContentOnceAndTheExecutableWithoutAnImage) {
  kel::testing::TempDir dir;
  const auto cache = dir.path() / "shortcut-icons" / "key";
  // Without an image the executable's own path is the answer, and no cache folder is made.
  EXPECT_EQ(build_shortcut_icon(cache, "/opt/k/kelvanto", std::nullopt).value(), "/opt/k/kelvanto");
  EXPECT_FALSE(std::filesystem::exists(cache));

  auto first = build_shortcut_icon(cache, "/opt/k/kelvanto", icon_of(440, 136));
  ASSERT_TRUE(first) << first.error();
  // The answer names the PNG; the ICO lies beside it under the same stem.
  auto ico = *first;
  ico.replace_extension(".ico");
  ASSERT_TRUE(std::filesystem::is_regular_file(ico));
  EXPECT_EQ(first->extension(), ".png");
  EXPECT_EQ(first->stem().string().size(), 64u);
  // The file's time stays the same only if the second call leaves the file alone.
  const auto written = std::filesystem::last_write_time(ico);
  EXPECT_EQ(build_shortcut_icon(cache, "/opt/k/kelvanto", icon_of(440, 136)).value(), *first);
  EXPECT_EQ(std::filesystem::last_write_time(ico), written) << "an existing icon is not written again";
  std::filesystem::remove(ico);
  EXPECT_EQ(build_shortcut_icon(cache, "/opt/k/kelvanto", icon_of(440, 136)).value(), *first);
  EXPECT_TRUE(std::filesystem::exists(ico)) << "a deleted icon is written again under its name";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache), {}), 2) << "no temporary file stays";

  // The ICO file as the system's icon tools read it.
  std::string listing;
  // `2>&1` puts the tool's error output into the listing too, so a failed run explains itself in
  // the test message.
  if (FILE* p = ::popen(("icotool -l '" + ico.string() + "' 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) listing += buffer;
    // The shell also ends with a non-zero status when `icotool` is not installed, and that fails
    // the test.
    ASSERT_EQ(::pclose(p), 0) << listing;
  }
  for (int side : {16, 32, 48, 64, 128, 256})
    EXPECT_NE(listing.find("--width=" + std::to_string(side) + " --height=" + std::to_string(side)), std::string::npos)
        << listing;
  // The tool prints one line per picture, so six lines rule out further entries.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 6) << listing;
}

// The icon last built is kept for the run: only the very same pixels may reuse it.
TEST(ShortcutIcon, AKeptIconServesOnlyTheSamePixels) {
  kel::testing::TempDir dir;
  const auto cache = dir.path() / "icons";
  const fw::Icon first = icon_of(64, 40);
  fw::Icon second = first;
  // Byte 400 belongs to pixel 100, the 37th of the second row at a width of 64. Size and buffer
  // length stay equal, so just the content tells the two icons apart.
  second.rgba[4 * 100] ^= 0xFF;  // one pixel's red
  // The ICO file beside the answered picture holds the icon of exactly these pixels.
  auto stored = [&](const fw::Icon& image) {
    auto path = build_shortcut_icon(cache, "/opt/k/kelvanto", image).value();
    std::ifstream in(path.replace_extension(".ico"), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };

  // Fills the kept icon before the first request. Asking for first, second and first again would
  // expose an icon kept from the pixels before.
  prepare_shortcut_icon(first);
  EXPECT_EQ(stored(first), build_ico(first).value());
  EXPECT_EQ(stored(second), build_ico(second).value());
  EXPECT_EQ(stored(first), build_ico(first).value());
  EXPECT_NE(build_ico(first).value(), build_ico(second).value());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache), {}), 4) << "two icons, each an ICO and a PNG";

  fw::Icon cut = first;
  cut.rgba.resize(cut.rgba.size() - 1);
  // With a valid icon of nearly the same pixels already built, a short buffer still has to be
  // refused, and so does an empty picture.
  EXPECT_EQ(build_shortcut_icon(cache, "/opt/k/kelvanto", cut).error(), "Invalid decoded shortcut pixels");
  EXPECT_EQ(build_shortcut_icon(cache, "/opt/k/kelvanto", fw::Icon{0, 0, {}}).error(), "Invalid decoded shortcut pixels");
}

TEST(ShortcutIcon, CacheKeyIgnoresLetterCaseOfTheExecutablePath) {
  // The pair "Ä" and "ä" shows that case is ignored beyond ASCII as well.
  EXPECT_EQ(icon_cache_folder("/s", "/Opt/ÄPP/k"), icon_cache_folder("/s", "/opt/äpp/k"));
  EXPECT_NE(icon_cache_folder("/s", "/opt/a/k"), icon_cache_folder("/s", "/opt/b/k"));
  EXPECT_EQ(icon_cache_folder("/s", "/opt/a/k").parent_path(), std::filesystem::path("/s/shortcut-icons"));
}

TEST(ShortcutIcon, AFolderThatCannotBeMadeFailsWithTheSystemText) {
  kel::testing::TempDir dir;
  // A plain file stands where a folder would have to be made, so the system refuses.
  std::ofstream(dir.path() / "file") << "x";
  auto r = write_shortcut_file(dir.path() / "file" / "sub" / "a.ico", std::vector<std::uint8_t>{1, 2});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  // A bare file name has no parent folder, which is refused with a text of its own instead of a
  // system error.
  EXPECT_EQ(write_shortcut_file("a.ico", std::vector<std::uint8_t>{1}).error(), "Shortcut cache directory missing");
}

}  // namespace
}  // namespace kel::branding
