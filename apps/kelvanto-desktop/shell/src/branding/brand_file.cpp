/*
 * Keeps the applied brand on disk between runs. Saving writes the brand as JSON or removes the
 * file; loading reads it back, and a failure along the way, from a missing file to a refused
 * policy, counts as having no brand. Saving does not validate but loading does, so a stored brand
 * that does not pass is treated as absent.
 */
#include "branding/brand_file.hpp"

#include <fstream>
#include <iterator>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/fs.hpp"

namespace kel::branding {

namespace {

// One more than the largest accepted size: 7,010,000 bytes pass, 7,010,001 do not.
constexpr std::uintmax_t kReadLimit = 7'010'001;

}  // namespace

std::optional<StartupBrand> load_desktop_brand(const std::filesystem::path& state_dir, std::string_view expected) {
  std::ifstream in(state_dir / kBrandFileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  auto size = std::filesystem::file_size(state_dir / kBrandFileName, ec);
  if (ec || size >= kReadLimit) return std::nullopt;
  // The reader stops at the limit whatever the file grew to after the size was read.
  std::string text(kReadLimit, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  // A file shorter than the buffer sets the eof and fail bits, which is normal here, so only bad()
  // counts as an error.
  if (in.bad() || text.size() >= kReadLimit) return std::nullopt;
  auto node = kel::json::parse(text);
  if (!node) return std::nullopt;
  auto brand = read_startup_brand(*node);
  if (!brand || !validate_brand_policy(*brand, expected)) return std::nullopt;
  return std::move(*brand);
}

Status save_desktop_brand(const std::filesystem::path& state_dir, const std::optional<StartupBrand>& brand) {
  std::error_code ec;
  std::filesystem::create_directories(state_dir, ec);
  if (ec) return fail(kel::os_error_text(ec));
  const auto path = state_dir / kBrandFileName;
  if (!brand) {
    if (!std::filesystem::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
      return fail(kel::os_error_text(ec));
    return {};
  }
  auto written = kel::write_file_atomic_steps(path, startup_brand_json(*brand));
  if (!written) {
    if (written.error().step == kel::AtomicStep::Persist)
      return fail("failed to persist temporary file: " + written.error().text);
    return fail(written.error().text);
  }
  return {};
}

}  // namespace kel::branding
