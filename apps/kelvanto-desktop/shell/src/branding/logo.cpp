/*
 * Turns a logo's data URL into RGBA pixels and PNG bytes into a data URL. Decoding goes from the
 * cheapest check to the dearest: text length, prefix, base64, PNG header, and only then the
 * pixels. The first check that fails supplies the error text, and an empty URL is a success
 * without a logo.
 */
#include "branding/logo.hpp"

#include <png.h>

#include "branding/png_codec.hpp"

namespace kel::branding {

namespace {

constexpr std::size_t kMaxDataUrlBytes = 7'000'000;
constexpr std::size_t kDecoderMemoryLimit = 2 * 1024 * 1024;
constexpr std::uint32_t kMaxSide = 512;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string invalid_symbol(unsigned char c, std::size_t at) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(at) + ".";
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  // Without any "=", find gives npos, and the minimum turns that into the whole length.
  const std::size_t body = std::min(text.find('='), text.size());
  for (std::size_t i = 0; i < body; ++i)
    if (symbol_value(static_cast<unsigned char>(text[i])) < 0) return fail(invalid_symbol(text[i], i));
  // Only padding may follow the first "="; a symbol after it is out of place.
  for (std::size_t i = body; i < text.size(); ++i)
    if (text[i] != '=') return fail(invalid_symbol(text[i], i));
  const std::size_t rest = body % 4;
  // A single leftover symbol holds 6 bits, too few for a byte. Two leftover symbols need "==" and
  // three need "=".
  if (rest == 1) return fail("Invalid input length: " + std::to_string(body));
  const std::size_t padding = text.size() - body;
  if (padding != (rest == 0 ? 0 : 4 - rest)) return fail(std::string("Invalid padding"));

  std::vector<std::uint8_t> out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < body; ++i) {
    // Older bits may fall off the top of the word: at most 12 low bits are still wanted. For
    // "TQ==", 19 and 16 give 1232; shifted right by 4 that is 77, "M", and the 4 bits left are
    // zero. "TR==" leaves a 1 there and is refused below.
    bits = (bits << 6) | std::uint32_t(symbol_value(static_cast<unsigned char>(text[i])));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(std::uint8_t(bits >> count));
    }
  }
  // The last symbol of a short group must not carry bits beyond the bytes it completes.
  if (count > 0 && (bits & ((1u << count) - 1)) != 0)
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[body - 1])) + ", offset " +
                std::to_string(body - 1) + ".");
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 3 because size() - 3 would wrap around for inputs shorter than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One leftover byte gives two symbols and "==", two give three symbols and "="; the missing low
  // bits are zero, as the strict decoder demands.
  if (std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (left == 2) v |= bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string png_data_url(std::span<const std::uint8_t> png) { return std::string(kLogoPrefix) + encode_base64(png); }

LogoOutcome decode_brand_logo(std::string_view data_url) {
  if (data_url.empty()) return std::nullopt;
  if (data_url.size() > kMaxDataUrlBytes) return fail("Brand logo is too large");
  if (!data_url.starts_with(kLogoPrefix)) return fail("Native brand logos require normalized PNG");
  auto bytes = decode_base64_strict(data_url.substr(kLogoPrefix.size()));
  if (!bytes) return tl::unexpected(bytes.error());
  // Runs before pixel memory is allocated, so an accepted image needs at most 512 * 512 * 4 =
  // 1,048,576 bytes of pixels.
  auto png = read_png(*bytes, kDecoderMemoryLimit, [](const PngHeader& h) -> Status {
    if (h.width < 1 || h.width > kMaxSide || h.height < 1 || h.height > kMaxSide ||
        h.color_type != PNG_COLOR_TYPE_RGB_ALPHA || h.bit_depth != 8)
      return fail("Brand logo must be a normalized RGBA PNG up to 512 pixels");
    return {};
  });
  if (!png) return tl::unexpected(png.error());
  return LogoImage{std::move(png->pixels), png->header.width, png->header.height};
}

fw::Icon to_icon(const LogoImage& logo) { return fw::Icon{logo.width, logo.height, logo.pixels}; }

}  // namespace kel::branding
