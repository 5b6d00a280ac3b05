#pragma once
// The icon the program's shortcuts show: the logo fitted into six squares, stored as an ICO file
// named by its content in a cache folder of this executable.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kelvanto/core/result.hpp"
#include "kelvanto/framework/framework.hpp"

namespace kel::branding {

inline constexpr std::uint32_t kIconSizes[] = {16, 32, 48, 64, 128, 256};

// state directory / "shortcut-icons" / SHA-256 of the lower-cased executable path.
std::filesystem::path icon_cache_folder(const std::filesystem::path& state_dir, const std::filesystem::path& executable);

// One square of the icon: the image fitted (the limiting side becomes `side`), centred on a
// transparent canvas. RGBA rows.
std::vector<std::uint8_t> fit_into_square(const fw::Icon& image, std::uint32_t side);

// The six squares as PNG images (RGB where a square is wholly opaque) in an ICO container.
Result<std::vector<std::uint8_t>> build_ico(const fw::Icon& image);

// Without an image: the executable itself. Otherwise the ICO file in the cache (written only
// when it is not there yet). Desktop entries cannot show ICO files, so on this platform the
// largest square is stored beside it as "<same name>.png" and that is the path answered.
Result<std::filesystem::path> build_shortcut_icon(const std::filesystem::path& cache_folder,
                                                  const std::filesystem::path& executable,
                                                  const std::optional<fw::Icon>& image);

// Builds the icon of `image` ahead, off the main thread, so that the first build_shortcut_icon
// with the same pixels finds it made. Failures are left for that call to report.
void prepare_shortcut_icon(const fw::Icon& image);

// A whole file through a temporary file in its folder (created as needed) and one move.
Status write_shortcut_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace kel::branding
