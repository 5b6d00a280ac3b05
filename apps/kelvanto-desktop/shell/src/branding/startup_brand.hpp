#pragma once
// A brand (name, PNG logo, colour theme) bound to the enterprise service it came from: its
// records, the one JSON form the brand file and the page global share, its readers and the
// checks every brand passes before it is applied or loaded.
#include <string_view>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/lock.hpp"
#include "kelvanto/core/result.hpp"

namespace kel::branding {

struct ThemePolicy {
  std::string color;
  std::string mode;
  bool operator==(const ThemePolicy&) const = default;
};

struct BrandPolicy {
  std::uint8_t schema_version = 1;
  std::string name;  // kept exactly as received, never trimmed
  std::string logo_data_url;  // empty: no logo
  std::optional<ThemePolicy> theme;
  bool operator==(const BrandPolicy&) const = default;
};

struct StartupBrand {
  std::string enterprise;
  BrandPolicy brand;
  bool operator==(const StartupBrand&) const = default;
};

// The enterprise service address this build talks to (a build setting).
std::string builtin_enterprise_address();

// Compact, keys in record order, no "theme" key without a theme. The brand file holds exactly
// these bytes and the page global receives them.
kel::json::Json to_json(const StartupBrand& brand);
std::string startup_brand_json(const StartupBrand& brand);

// Readers: a record as an object (unknown keys skipped, a key given twice refused) or as an
// array of its values in order. Errors name "struct BrandPolicy" and so on.
Result<BrandPolicy> read_brand_policy(const kel::json::Node& node);
Result<StartupBrand> read_startup_brand(const kel::json::Node& node);

// Every check in order; the first failure's text. Decodes the logo once and drops it.
Status validate_brand_policy(const StartupBrand& brand, std::string_view expected);

// The characters Unicode marks White_Space.
bool is_white_space(char32_t c);

// `text` without any trailing "/".
std::string without_trailing_slashes(std::string_view text);

// The managed slot of the applied brand.
struct DesktopBrand {
  static constexpr std::string_view state_name = "DesktopBrand";

  kel::PoisonLock<std::optional<StartupBrand>> slot;
};

}  // namespace kel::branding
