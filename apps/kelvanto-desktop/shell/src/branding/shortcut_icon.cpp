/*
 * Builds the icon files that desktop shortcuts point to. An image is fitted into a square for each
 * size in kIconSizes, each square is encoded as PNG, and all of them are packed into one ICO whose
 * digest names the files. The last result stays in memory behind a mutex, so preparing an icon
 * early makes the later build cheap. The files go into a cache folder that depends on the state
 * directory and the executable, and those already there are not written again.
 */
#include "branding/shortcut_icon.hpp"

#include <glib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "branding/png_codec.hpp"
#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/utf8.hpp"
#include "kelvanto/updater/digest.hpp"

namespace kel::branding {

namespace {

// How one target pixel along an axis draws on the source: a run of source pixels and weights.
struct Taps {
  // Weight k belongs to source pixel first + k. The weights need not add up to one, since resample
  // divides by their sum.
  std::uint32_t first = 0;
  std::vector<double> weights;
};

// Reducing: the average of the source pixels the target pixel's span covers, each by how much
// of it is covered. Enlarging: the two source pixels around the target pixel's centre,
// interpolated linearly.
std::vector<Taps> axis_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<Taps> taps(target);
  const double ratio = double(source) / double(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    Taps& t = taps[i];
    if (ratio > 1.0) {
      // From 3 pixels to 2 the ratio is 1.5: target 0 covers 0 to 1.5 with weights 1 and 0.5,
      // target 1 covers 1.5 to 3 with weights 0.5 and 1.
      const double from = i * ratio, to = (i + 1) * ratio;
      t.first = std::uint32_t(std::floor(from));
      // Rounding in the product could push the end just past the source; the minimum keeps the
      // taps inside it.
      const auto last = std::min<std::uint32_t>(source, std::uint32_t(std::ceil(to)));
      for (std::uint32_t s = t.first; s < last; ++s)
        t.weights.push_back(std::min(to, s + 1.0) - std::max(from, double(s)));
    } else {
      // From 2 pixels to 4 the centres are -0.25, 0.25, 0.75 and 1.25, clamped to 0 and 1 at the
      // ends. Target 1 thus mixes 0.75 of pixel 0 with 0.25 of pixel 1. At equal sizes each centre
      // falls on its own pixel, which is a plain copy.
      const double centre = std::clamp((i + 0.5) * ratio - 0.5, 0.0, double(source - 1));
      t.first = std::uint32_t(std::floor(centre));
      const double f = centre - t.first;
      t.weights = {1.0 - f};
      // The last source pixel has no right neighbour; its fraction is 0 there because of the
      // clamp.
      if (t.first + 1 < source) t.weights.push_back(f);
    }
  }
  return taps;
}

// Works one axis at a time, which costs far fewer reads than weighing a full rectangle for each
// pixel. Values are rounded only once, at the end. The image must have nonzero sides and a full
// pixel buffer.
std::vector<std::uint8_t> resample(const fw::Icon& image, std::uint32_t width, std::uint32_t height) {
  const auto across = axis_taps(image.width, width), down = axis_taps(image.height, height);
  // Rows first, kept in doubles, then columns.
  std::vector<double> rows(std::size_t(width) * image.height * 4, 0.0);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& t = across[x];
      double sum[4] = {0, 0, 0, 0}, total = 0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + t.first + k) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += p[c] * t.weights[k];
        total += t.weights[k];
      }
      for (int c = 0; c < 4; ++c) rows[(std::size_t(y) * width + x) * 4 + c] = sum[c] / total;
    }
  std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& t = down[y];
    for (std::uint32_t x = 0; x < width; ++x) {
      double sum[4] = {0, 0, 0, 0}, total = 0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const double* p = &rows[((t.first + k) * width + x) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += p[c] * t.weights[k];
        total += t.weights[k];
      }
      for (int c = 0; c < 4; ++c)
        out[(std::size_t(y) * width + x) * 4 + c] = std::uint8_t(std::clamp(std::lround(sum[c] / total), 0L, 255L));
    }
  }
  return out;
}

// Low byte first, as the ICO format requires: 0x0120 becomes 20 01.
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

struct IcoImage {
  std::uint32_t side;
  bool opaque;
  std::vector<std::uint8_t> png;
};

std::vector<std::uint8_t> ico_container(const std::vector<IcoImage>& images) {
  std::vector<std::uint8_t> out;
  put_u16(out, 0);  // reserved
  put_u16(out, 1);  // icon
  put_u16(out, std::uint32_t(images.size()));
  // The header takes 6 bytes and each directory entry 16, so with two images the first PNG starts
  // at 6 + 32 = 38. The PNGs must follow in the same order as their entries, or the offsets would
  // point to the wrong image.
  std::uint32_t offset = 6 + 16 * std::uint32_t(images.size());
  for (const auto& image : images) {
    out.push_back(image.side >= 256 ? 0 : std::uint8_t(image.side));  // 0 means 256
    out.push_back(image.side >= 256 ? 0 : std::uint8_t(image.side));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_u16(out, 1);  // planes
    put_u16(out, image.opaque ? 24 : 32);
    put_u32(out, std::uint32_t(image.png.size()));
    put_u32(out, offset);
    offset += std::uint32_t(image.png.size());
  }
  for (const auto& image : images) out.insert(out.end(), image.png.begin(), image.png.end());
  return out;
}

std::string lower_full(std::string_view text) {
  // The cache key ignores letter case as the target platform's file system does.
  gchar* lowered = g_utf8_strdown(kel::utf8_lossy(text).c_str(), -1);
  std::string out(lowered);
  g_free(lowered);
  return out;
}

Result<std::vector<IcoImage>> icon_squares(const fw::Icon& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() < std::size_t(image.width) * image.height * 4)
    return fail("Invalid decoded shortcut pixels");
  std::vector<IcoImage> images;
  for (std::uint32_t side : kIconSizes) {
    auto canvas = fit_into_square(image, side);
    bool opaque = true;
    // Looks at every fourth byte, the alpha, and stops at the first that is not 255.
    for (std::size_t i = 3; i < canvas.size() && opaque; i += 4) opaque = canvas[i] == 255;
    std::vector<std::uint8_t> samples;
    // A fully opaque square is stored as RGB without its alpha bytes, and the ICO entry then says
    // 24 bits instead of 32.
    if (opaque) {
      samples.reserve(canvas.size() / 4 * 3);
      for (std::size_t i = 0; i < canvas.size(); i += 4) samples.insert(samples.end(), &canvas[i], &canvas[i] + 3);
    } else {
      samples = std::move(canvas);
    }
    auto png = write_png({side, side, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, 8, false}, samples);
    if (!png) return tl::unexpected(png.error());
    images.push_back({side, opaque, std::move(*png)});
  }
  return images;
}

// The icon files of one image, as they are named and written.
struct BuiltIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // exactly width x height x 4
  std::string digest;              // of `ico`: the files' name
  std::vector<std::uint8_t> ico;
  std::vector<std::uint8_t> png;  // the largest square
};

// The last image built, kept for the program's run: the brand is applied again on every start
// and status refresh, and its six resamplings and encodings would each time give the same bytes.
// Built outside the lock, so a caller with another image never waits for this one.
Result<std::shared_ptr<const BuiltIcon>> built_icon(const fw::Icon& image) {
  static std::mutex lock;
  static std::shared_ptr<const BuiltIcon> last;
  const std::size_t size = std::size_t(image.width) * image.height * 4;
  // Must precede the comparison below, which reads `size` bytes from the image.
  if (size == 0 || image.rgba.size() < size) return fail("Invalid decoded shortcut pixels");
  {
    std::lock_guard held(lock);
    if (last && last->width == image.width && last->height == image.height &&
        std::memcmp(last->rgba.data(), image.rgba.data(), size) == 0)
      return last;
  }
  // Two callers may build at the same time; whichever finishes last is the one kept. A failure is
  // not kept, so the next call tries again.
  auto squares = icon_squares(image);
  if (!squares) return tl::unexpected(squares.error());
  auto built = std::make_shared<BuiltIcon>();
  built->width = image.width;
  built->height = image.height;
  // Copies exactly `size` bytes, so surplus bytes in the image's buffer do not affect later
  // comparisons.
  built->rgba.assign(image.rgba.begin(), image.rgba.begin() + std::ptrdiff_t(size));
  built->ico = ico_container(*squares);
  built->digest = kel::updater::sha256_hex(built->ico);
  // Moves the PNG away, so the ICO must already be packed. Taking the last square as the largest
  // relies on kIconSizes ending with the largest side.
  built->png = std::move(squares->back().png);
  std::lock_guard held(lock);
  last = built;
  // Shared ownership keeps this icon alive for its caller even after another image replaces it.
  return std::shared_ptr<const BuiltIcon>(built);
}

}  // namespace

// Fills the in-memory copy ahead of time. An error is dropped here, since build_shortcut_icon
// meets it again for the same image.
void prepare_shortcut_icon(const fw::Icon& image) { (void)built_icon(image); }

// Hashing the lowered path gives a folder name of fixed form; two paths that differ only in letter
// case share one folder.
std::filesystem::path icon_cache_folder(const std::filesystem::path& state_dir, const std::filesystem::path& executable) {
  std::string key = lower_full(executable.string());
  return state_dir / "shortcut-icons" /
         kel::updater::sha256_hex({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
}

// Scales by the tighter side and centres the result. An image of 200 x 100 in a square of 64 has
// ratio 0.32, becomes 64 x 32 and starts at row 16. Both image sides must be nonzero, which
// icon_squares checks.
std::vector<std::uint8_t> fit_into_square(const fw::Icon& image, std::uint32_t side) {
  const double ratio = std::min(double(side) / image.width, double(side) / image.height);
  // A very thin image would round to nothing: 1000 x 1 in 16 gives a height of 0.016, raised to 1.
  const auto width = std::max<std::uint32_t>(1, std::uint32_t(std::round(image.width * ratio)));
  const auto height = std::max<std::uint32_t>(1, std::uint32_t(std::round(image.height * ratio)));
  const auto scaled = resample(image, width, height);
  std::vector<std::uint8_t> canvas(std::size_t(side) * side * 4, 0);
  const std::uint32_t left = (side - std::min(side, width)) / 2, top = (side - std::min(side, height)) / 2;
  for (std::uint32_t y = 0; y < std::min(side, height); ++y)
    for (std::uint32_t x = 0; x < std::min(side, width); ++x) {
      const std::uint8_t* p = &scaled[(std::size_t(y) * width + x) * 4];
      // Over a fully transparent canvas, blending leaves the drawn pixel; an invisible one
      // leaves the canvas.
      if (p[3] == 0) continue;
      std::copy(p, p + 4, &canvas[(std::size_t(top + y) * side + left + x) * 4]);
    }
  return canvas;
}

// Encodes afresh each time, without using or replacing the kept icon.
Result<std::vector<std::uint8_t>> build_ico(const fw::Icon& image) {
  auto squares = icon_squares(image);
  if (!squares) return tl::unexpected(squares.error());
  return ico_container(*squares);
}

Result<std::filesystem::path> build_shortcut_icon(const std::filesystem::path& cache_folder,
                                                  const std::filesystem::path& executable,
                                                  const std::optional<fw::Icon>& image) {
  // Without an image the shortcut takes its icon from the executable itself.
  if (!image) return executable;
  auto built = built_icon(*image);
  if (!built) return tl::unexpected(built.error());
  const BuiltIcon& icon = **built;
  const std::pair<std::filesystem::path, std::span<const std::uint8_t>> files[] = {
      {cache_folder / (icon.digest + ".ico"), icon.ico},
      {cache_folder / (icon.digest + ".png"), icon.png},
  };
  for (const auto& [path, bytes] : files) {
    std::error_code ec;
    // An error in this check also gives false, so the file is then written and a real problem
    // shows up there.
    if (std::filesystem::is_regular_file(path, ec)) continue;  // named by its content: already whole
    if (auto r = write_shortcut_file(path, bytes); !r) return tl::unexpected(r.error());
  }
  // The ICO is written beside it, but callers get the path of the PNG.
  return files[1].first;
}

Status write_shortcut_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // A bare file name has no folder to create and is refused.
  if (!path.has_parent_path()) return fail("Shortcut cache directory missing");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(kel::os_error_text(ec));
  auto written = kel::write_file_atomic_steps(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return fail(written.error().text);
  return {};
}

}  // namespace kel::branding
