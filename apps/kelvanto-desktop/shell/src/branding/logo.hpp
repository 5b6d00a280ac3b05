#pragma once
// Brand logos: a PNG data URL turned into raw RGBA pixels under strict limits, and back.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/result.hpp"
#include "kelvanto/framework/framework.hpp"

namespace kel::branding {

inline constexpr std::string_view kLogoPrefix = "data:image/png;base64,";

// 8-bit RGBA, rows from the top without padding: exactly width * 4 * height bytes.
struct LogoImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const LogoImage&) const = default;
};

// An error text, no logo (an empty text), or the image.
using LogoOutcome = Result<std::optional<LogoImage>>;

LogoOutcome decode_brand_logo(std::string_view data_url);

// Standard base64 with "=" padding, read strictly: only the alphabet, whole four-symbol groups,
// no bits left over in the last symbol, no white space.
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);

// "data:image/png;base64," and the file's base64.
std::string png_data_url(std::span<const std::uint8_t> png);

// The framework's image of a logo: the same bytes.
fw::Icon to_icon(const LogoImage& logo);

}  // namespace kel::branding
