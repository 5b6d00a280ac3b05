/*
 * Turns parsed JSON into brand records, writes them back as JSON and checks them. Reading and
 * checking are separate steps: the readers settle only the shape and types, so a record that reads
 * well can still be refused by validate_brand_policy. Each reader fills a local record through
 * field callbacks and returns it only after read_record succeeds, so callers do not see a
 * half-filled one. The nested readers run inside the callbacks and pass their errors outwards.
 */
#include "branding/startup_brand.hpp"

#include <array>

#include "branding/logo.hpp"
#include "kelvanto/core/url.hpp"
#include "kelvanto/core/utf8.hpp"

namespace kel::branding {

namespace {

using kel::json::Field;
using kel::json::Node;

// Shared by the checks on the enterprise address that follow parsing: length, scheme, credentials,
// query, fragment and the expected value.
constexpr std::string_view kMismatch = "Desktop brand does not match the enterprise service";
constexpr std::string_view kBadName = "Desktop brand name is invalid";
constexpr std::string_view kBadTheme = "Desktop brand theme is invalid";
constexpr std::size_t kMaxEnterpriseBytes = 2048;
constexpr std::size_t kMaxNameChars = 160;

// The callback keeps a reference to `out`, so the returned field must not outlive that string. The
// readers here keep both in the same function.
Field text_field(std::string_view name, std::string& out) {
  return {name, false, [&out](const Node& n) -> Status {
            auto v = kel::json::as_text(n);
            if (!v) return tl::unexpected(v.error());
            out = std::move(*v);
            return {};
          }};
}

Result<ThemePolicy> read_theme_policy(const Node& node) {
  ThemePolicy theme;
  const Field fields[] = {text_field("color", theme.color), text_field("mode", theme.mode)};
  if (auto r = kel::json::read_record(node, fields, "struct ThemePolicy"); !r) return tl::unexpected(r.error());
  return theme;
}

// The limit counts code points, not bytes: 160 two-byte letters pass with 320 bytes, 161 letters
// fail. Control characters are refused anywhere in the name, and so is a name made only of white
// space.
bool name_is_valid(std::string_view name) {
  auto chars = kel::utf8_code_points(name);
  if (chars.empty() || chars.size() > kMaxNameChars) return false;
  bool all_blank = true;
  for (char32_t c : chars) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    all_blank = all_blank && is_white_space(c);
  }
  return !all_blank;
}

// The colour needs "#" and exactly six hex digits in either case: "#1a2B3c" passes, "#abc" does
// not. The mode is compared in exact lower case, so "Dark" fails.
bool theme_is_valid(const ThemePolicy& theme) {
  const std::string& c = theme.color;
  if (c.size() != 7 || c[0] != '#') return false;
  for (std::size_t i = 1; i < c.size(); ++i) {
    char d = c[i];
    if (!((d >= '0' && d <= '9') || (d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F'))) return false;
  }
  return theme.mode == "dark" || theme.mode == "light" || theme.mode == "system";
}

}  // namespace

// Sanitising shortcut names uses this same set for trimming, so a change here also changes the
// file names made from a brand.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string builtin_enterprise_address() { return KELVANTO_ENTERPRISE_ADDRESS; }

// The assignments follow the record order, which the stored form relies on; moving one would
// change the bytes written for an unchanged brand.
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

std::string startup_brand_json(const StartupBrand& brand) { return kel::json::compact(to_json(brand)); }

Result<BrandPolicy> read_brand_policy(const Node& node) {
  BrandPolicy brand;
  const Field fields[] = {
      {"schema_version", false,
       [&brand](const Node& n) -> Status {
         // Any value that fits eight bits is read here; a version other than 1 is refused later by
         // validate_brand_policy.
         auto v = kel::json::as_u8(n);
         if (!v) return tl::unexpected(v.error());
         brand.schema_version = *v;
         return {};
       }},
      text_field("name", brand.name),
      text_field("logo_data_url", brand.logo_data_url),
      {"theme", true,
       [&brand](const Node& n) -> Status {
         // An explicit null leaves the theme unset, and to_json then writes no "theme" key for it.
         if (n.is_null()) return {};
         if (n.kind != kel::json::Kind::Object && n.kind != kel::json::Kind::Array)
           return fail(kel::json::invalid_type(n, "struct ThemePolicy"));
         auto theme = read_theme_policy(n);
         if (!theme) return tl::unexpected(theme.error());
         brand.theme = std::move(*theme);
         return {};
       }},
  };
  if (auto r = kel::json::read_record(node, fields, "struct BrandPolicy"); !r) return tl::unexpected(r.error());
  return brand;
}

Result<StartupBrand> read_startup_brand(const Node& node) {
  StartupBrand startup;
  const Field fields[] = {
      text_field("enterprise", startup.enterprise),
      {"brand", false,
       [&startup](const Node& n) -> Status {
         auto brand = read_brand_policy(n);
         if (!brand) return tl::unexpected(brand.error());
         startup.brand = std::move(*brand);
         return {};
       }},
  };
  if (auto r = kel::json::read_record(node, fields, "struct StartupBrand"); !r) return tl::unexpected(r.error());
  return startup;
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// The order decides which text is reported when several checks would fail. An address that does
// not parse gives the parser's own explanation, ahead of the length check.
Status validate_brand_policy(const StartupBrand& b, std::string_view expected) {
  auto url = kel::url::parse_explained(b.enterprise);
  if (!url) return fail(url.error());
  if (b.enterprise.size() > kMaxEnterpriseBytes) return fail(std::string(kMismatch));
  if (url->scheme != "http" && url->scheme != "https") return fail(std::string(kMismatch));
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment)
    return fail(std::string(kMismatch));
  if (!expected.empty() && b.enterprise != expected) return fail(std::string(kMismatch));
  // The version has no text of its own.
  if (b.brand.schema_version != 1 || !name_is_valid(b.brand.name)) return fail(std::string(kBadName));
  if (b.brand.theme && !theme_is_valid(*b.brand.theme)) return fail(std::string(kBadTheme));
  auto logo = decode_brand_logo(b.brand.logo_data_url);
  if (!logo) return tl::unexpected(logo.error());
  return {};
}

}  // namespace kel::branding
