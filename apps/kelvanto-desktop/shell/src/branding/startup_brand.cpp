#include "startup_brand.hpp"

#include <openssl/evp.h>

#include "kelvanto/manifest/manifest.hpp"

namespace kel::branding {

std::string builtin_enterprise_address() { return KELVANTO_ENTERPRISE_ADDRESS; }

kel::json::Json to_json(const StartupBrand& b) {
  kel::json::Json brand = kel::json::Json::object();
  brand["schema_version"] = b.brand.schema_version;
  brand["name"] = b.brand.name;
  brand["logo_data_url"] = b.brand.logo_data_url;
  if (b.brand.theme) brand["theme"] = {{"color", b.brand.theme->color}, {"mode", b.brand.theme->mode}};
  kel::json::Json out = kel::json::Json::object();
  out["enterprise"] = b.enterprise;
  out["brand"] = std::move(brand);
  return out;
}

StartupBrand default_startup_brand() {
  auto png = kel::manifest::builtin_logo_png();
  std::string encoded(4 * ((png.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), png.data(), static_cast<int>(png.size()));
  encoded.resize(static_cast<std::size_t>(n));
  StartupBrand b;
  b.enterprise = builtin_enterprise_address();
  b.brand.schema_version = 1;
  b.brand.name = std::string(kel::manifest::kProductName);
  b.brand.logo_data_url = "data:image/png;base64," + encoded;
  return b;
}

}  // namespace kel::branding
