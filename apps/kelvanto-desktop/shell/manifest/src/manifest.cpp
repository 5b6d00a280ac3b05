/*
 * Assembles the start-up context from build-time constants and supplies the version parsing and
 * ordering that go with it. The context copies its texts and the icon, but only points to the
 * permission authority, the asset table and the bridge scripts, so those must outlive it. Parsing
 * splits a version into numbers, pre-release and build text; the comparison in SemVer then calls
 * compare_pre_release when the numbers tie and both sides have, or both lack, a pre-release.
 */
#include "kelvanto/manifest/manifest.hpp"

#include <algorithm>
#include <cmath>

#include "kelvanto/framework/page_scripts.hpp"

namespace kel::manifest {

namespace {

// The base64 text of the release signing key's public half (comment line and key line, each
// ending in a line feed). Releases are signed outside the program with the secret half.
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTlBRUU3RTFCOEUwQThFOQpSV1RwcU9DNDRlZXVHZDNIQ2FWd0RWdmlXNER4"
    "MlhYL3owRnN2UGJESjRyNEg1NGxRWjZhUXVRRwo=";

// A placeholder under the reserved ".invalid" domain, so it never resolves: the updates
// subsystem supplies the real release-manifest address.
constexpr std::string_view kUpdaterEndpoint = "https://release.kelvanto.invalid/latest.json";

// The context keeps a span over this array, so it needs static storage.
const std::string_view kBridgeScripts[] = {fw::scripts::k_bridge, fw::scripts::k_autostart, fw::scripts::k_dialog,
                                           fw::scripts::k_updater};

// Accepts plain decimal digits without a sign or blanks. "0" passes, while an empty text and "00"
// fail.
Result<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return fail("invalid version number");
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("invalid version number");
    // Checked before multiplying, so the next step cannot wrap. The limit is 1844674407370955160,
    // which with a last digit of 9 gives 18446744073709551609 and still fits in 64 bits.
    if (v > (UINT64_MAX - 9) / 10) return fail("version number too large");
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

// Cuts the suffixes off from the right, then reads the three numbers. "1.2.3-beta.1+7" yields
// build "7", pre "beta.1" and the numbers 1, 2 and 3.
Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part goes first because it may itself hold a dash: in "1.2.3+a-b" the dash must not
  // start a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return fail("empty build metadata");
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return fail("empty pre-release");
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return fail("a version has three numbers");
    auto n = parse_number(text.substr(0, dot));
    if (!n) return tl::unexpected(n.error());
    *parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

std::strong_ordering SemVer::compare_pre_release(std::string_view a, std::string_view b) {
  auto numeric = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Each round takes one identifier off both lists and stops at the first difference. "beta.2"
  // against "beta.11" ties on "beta", then 2 orders before 11 because it has fewer digits.
  while (!a.empty() && !b.empty()) {
    auto da = a.find('.'), db = b.find('.');
    std::string_view x = a.substr(0, da), y = b.substr(0, db);
    a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
    const bool nx = numeric(x), ny = numeric(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (nx && ny) {
      c = x.size() <=> y.size();  // no leading zeros, so the longer number is larger
      if (c == 0) c = x <=> y;
    } else if (nx != ny) {
      c = nx ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = x <=> y;
    }
    if (c != 0) return c;
  }
  // At least one list is used up here, and the one with identifiers left is the greater: "alpha"
  // orders before "alpha.1". Two empty texts are equal.
  return !a.empty() <=> !b.empty();
}

// Returns null for an unknown name. The pointer refers into plugin_settings, so it lasts no longer
// than that entry and its manifest.
const kel::json::Json* ApplicationManifest::plugin(std::string_view name) const {
  auto it = plugin_settings.find(name);
  return it == plugin_settings.end() ? nullptr : &it->second;
}

std::string_view updater_public_key() { return kUpdaterPublicKey; }

const fw::Icon& default_window_icon() {
  // A round badge in the brand's blue with a lighter core; the corners stay transparent.
  static const fw::Icon icon = [] {
    fw::Icon i;
    i.width = i.height = 32;
    i.rgba.resize(32 * 32 * 4);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // Distance is measured from the pixel's centre to the middle of the image at (16, 16),
        // which keeps the badge symmetrical.
        double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
        double r = std::sqrt(dx * dx + dy * dy);
        auto* p = &i.rgba[(static_cast<std::size_t>(y) * 32 + static_cast<std::size_t>(x)) * 4];
        // Opacity falls from full to none between radius 14.5 and 15.5, giving a soft edge one
        // pixel wide. A corner pixel lies about 21.9 away and clamps to 0.
        double alpha = std::clamp(15.5 - r, 0.0, 1.0);
        bool core = r < 7;
        p[0] = core ? 0xE8 : 0x1F;
        p[1] = core ? 0xF0 : 0x5E;
        p[2] = core ? 0xFF : 0xD8;
        p[3] = static_cast<std::uint8_t>(alpha * 255);
      }
    return i;
  }();
  return icon;
}

ApplicationContext build_application_context(const assets::PackagedAssetTable* table) {
  ApplicationContext c;
  auto& m = c.manifest;
  m.product_name = std::string(kProductName);
  m.executable_name = std::string(kExecutableName);
  m.version = std::string(product_version());
  m.identifier = std::string(kIdentifier);
  m.development_server = std::string(kDevelopmentServer);
  m.frontend_folder = std::string(kFrontendFolder);
  m.packaging_icons = {"icons/media/icon.png", "icons/media/icon.icns", "icons/media/icon.ico"};
  kel::json::Json updater = kel::json::Json::object();
  // Sorted keys, as the settings object keeps them.
  updater["dangerousInsecureTransportProtocol"] = false;
  updater["endpoints"] = kel::json::Json::array({std::string(kUpdaterEndpoint)});
  updater["pubkey"] = std::string(kUpdaterPublicKey);
  updater["windows"] = {{"installMode", "passive"}};
  m.plugin_settings.emplace("updater", std::move(updater));

  c.package.name = m.product_name;
  // The result is used without a check, so the version text must be one that parse_semver accepts.
  c.package.version = *parse_semver(product_version());
  c.package.description = std::string(kDescription);
  c.package.package_name = std::string(kPackageName);
  c.default_window_icon = default_window_icon();
  c.permissions = &permission_authority();
  // Not owned, and null is stored as it is.
  c.assets = table;
  c.bridge_scripts = kBridgeScripts;
  return c;
}

}  // namespace kel::manifest
