#pragma once
// The brand the page starts with: the stored one or the built-in default.
#include <string_view>
#include <cstdint>
#include <optional>
#include <string>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/lock.hpp"

namespace kel::branding {

struct ThemePolicy {
  std::string color;
  std::string mode;
};

struct BrandPolicy {
  std::uint32_t schema_version = 1;
  std::string name;
  std::string logo_data_url;
  std::optional<ThemePolicy> theme;
};

struct StartupBrand {
  std::string enterprise;
  BrandPolicy brand;
};

// The enterprise service address this build talks to (a build setting).
std::string builtin_enterprise_address();

// {"enterprise":..,"brand":{"schema_version":1,"name":..,"logo_data_url":..[,"theme":{"color":..,"mode":..}]}}
kel::json::Json to_json(const StartupBrand& brand);

// The built-in brand: product name, the built-in logo as a PNG data URL, no theme.
StartupBrand default_startup_brand();

// The managed slot of the applied brand.
struct DesktopBrand {
  static constexpr std::string_view state_name = "DesktopBrand";

  kel::PoisonLock<std::optional<StartupBrand>> slot;
};

}  // namespace kel::branding
