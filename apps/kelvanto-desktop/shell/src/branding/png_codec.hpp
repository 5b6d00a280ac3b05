#pragma once
// libpng behind two calls: reading one 8-bit RGBA image under a memory limit, and writing an
// image in a chosen PNG colour type.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kelvanto/core/result.hpp"

namespace kel::branding {

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = 0;  // PNG_COLOR_TYPE_*
  int bit_depth = 0;
  bool interlaced = false;
};

struct DecodedPng {
  PngHeader header;
  std::vector<std::uint8_t> pixels;  // rows of the decoded image, no padding
};

// Reads the header and the chunks before the image data; `accept` sees the header before any
// pixel memory exists and answers an error text to stop. Ancillary chunks are skipped unread,
// so no colour, gamma or palette handling applies and none of them can be inflated; every
// allocation of the decoder is capped at `memory_limit` bytes. Errors are libpng's own texts.
Result<DecodedPng> read_png(std::span<const std::uint8_t> file, std::size_t memory_limit,
                            const std::function<Status(const PngHeader&)>& accept);

// Writes `pixels` (rows packed as the colour type and bit depth say; 16-bit samples big-endian)
// as a PNG file with libpng's default compression.
Result<std::vector<std::uint8_t>> write_png(const PngHeader& header, std::span<const std::uint8_t> pixels);

}  // namespace kel::branding
