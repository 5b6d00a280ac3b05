#pragma once
// The program's configuration fixed at build time: identity, version, page source, icons and
// the updater settings, assembled with the packaged page and the permission data into the one
// read-only context that start-up hands to the framework.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/json.hpp"
#include "kelvanto/framework/framework.hpp"
#include "kelvanto/manifest/permissions.hpp"

namespace kel::assets {
class PackagedAssetTable;
}

namespace kel::manifest {

inline constexpr std::string_view kProductName = "岚禾电视台智能助手";
inline constexpr std::string_view kExecutableName = "kelvanto-desktop";
inline constexpr std::string_view kVersion = "140.0.0";
// The version as the program uses it at run time. It is kept in its own file so the compiler
// cannot fold it into the code: the program's data holds the text once, and a tree stamped with
// another version (as the update tests make 140.0.1 from a 140.0.0 build) reports that version.
std::string_view product_version();
inline constexpr std::string_view kIdentifier = "com.kelvanto.desktop.qvm.media";
inline constexpr std::string_view kDevelopmentServer = "http://localhost:1420/";
inline constexpr std::string_view kFrontendFolder = "../dist";
inline constexpr std::string_view kPackageName = "kelvanto-qvm";
inline constexpr std::string_view kDescription = "kelvanto-qvm comparison desktop shell";

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  auto operator<=>(const SemVer& other) const {
    // Build metadata does not order; a pre-release orders before its release.
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
    if (pre.empty() != other.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    return compare_pre_release(pre, other.pre);
  }
  // Dot-separated identifiers in turn: numbers by value and before words, words as ASCII; a
  // shorter list that agrees so far orders first ("beta.2" < "beta.10" < "beta.10.1").
  static std::strong_ordering compare_pre_release(std::string_view a, std::string_view b);
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// "1.2.3", "1.2.3-beta.1", "1.2.3+build": no leading zeros, three numbers.
Result<SemVer> parse_semver(std::string_view text);

struct ApplicationManifest {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;
  std::string development_server;
  std::string frontend_folder;
  std::vector<std::string> packaging_icons;
  bool page_bridge_in_pages = true;
  bool prototype_freezing = false;
  bool file_protocol = false;
  std::optional<std::string> content_security_policy;  // none
  // Plugin name -> its settings; one entry, "updater".
  std::map<std::string, kel::json::Json, std::less<>> plugin_settings;

  const kel::json::Json* plugin(std::string_view name) const;
};

struct PackageInformation {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ApplicationContext {
  ApplicationManifest manifest;
  PackageInformation package;
  fw::Icon default_window_icon;  // 32 x 32 RGBA
  const PermissionAuthority* permissions = nullptr;
  const assets::PackagedAssetTable* assets = nullptr;
  std::span<const std::string_view> bridge_scripts;
};

// The 152-character updater public key (base64 of the minisign public key file's text).
std::string_view updater_public_key();

// Builds the context around the packaged page; fixed data only, so it has no failure result.
ApplicationContext build_application_context(const assets::PackagedAssetTable* table);

// The product logo shown when no brand is stored (PNG bytes).
std::span<const std::uint8_t> builtin_logo_png();

// The 32 x 32 default window icon, rows from the top, corners transparent.
const fw::Icon& default_window_icon();

}  // namespace kel::manifest
