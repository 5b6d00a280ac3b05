#pragma once
// desktop-brand.json in the state directory: the applied brand, kept for the next start.
#include <filesystem>
#include <optional>
#include <string_view>

#include "branding/startup_brand.hpp"

namespace kel::branding {

inline constexpr std::string_view kBrandFileName = "desktop-brand.json";

// The stored brand when the file is there, small enough, one valid record and passes
// validation against `expected`; otherwise none. Reports nothing and changes nothing.
std::optional<StartupBrand> load_desktop_brand(const std::filesystem::path& state_dir, std::string_view expected);

// With a brand: replaces the file by one move of a fully written temporary file. Without one:
// deletes it (a missing file is fine).
Status save_desktop_brand(const std::filesystem::path& state_dir, const std::optional<StartupBrand>& brand);

}  // namespace kel::branding
