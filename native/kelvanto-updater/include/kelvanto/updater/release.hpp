#pragma once
// Where releases are looked for and which are accepted: the channel's manifest address, the
// edition test of a release's download address, the release manifest ("latest.json", see
// docs/updates.md) and the signature's trusted comment that must name the version installed.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/core/url.hpp"
#include "kelvanto/updater/bytes.hpp"

namespace kel::updater {

inline constexpr std::string_view kEditionName = "kelvanto-qvm-media";
inline constexpr std::string_view kInvalidEditionText = "Update belongs to another edition or release channel";

enum class ReleaseChannel { Stable, Beta };

// One platform of the edition: its key in the manifest's "platforms" and the end of its asset's
// file name.
struct EditionPlatform {
  std::string_view key;
  std::string_view suffix;
};

// Windows and macOS as the release server lays them out, and this Linux edition's install tree.
inline constexpr EditionPlatform kEditionPlatforms[] = {
    {"windows-x86_64", "windows-x64-setup.exe"},
    {"darwin-aarch64", "macos-arm64.app.tar.gz"},
    {"linux-x86_64", "linux-x64.tar.gz"},
};

// The platform this build installs.
inline constexpr std::string_view kThisPlatform = "linux-x86_64";

// The stable address unchanged, or the beta manifest beside it.
Result<std::string> resolve_update_endpoint(ReleaseChannel channel, std::string_view address);

// Whether a release of `version` downloaded from `download_url` belongs to the edition and
// channel of the manifest at `endpoint`.
Status check_update_edition(std::string_view endpoint, std::string_view edition, std::string_view version,
                            const kel::url::Url& download_url);

struct BlockMapReference {
  std::string url;
  std::string sha256;
};

// A release as the manifest offers it for this platform.
struct Release {
  ReleaseChannel channel = ReleaseChannel::Stable;  // whose manifest offered it
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  kel::url::Url download_url;
  std::string signature;
  std::string raw_manifest;
};

// Reads a manifest and takes the entry of `platform`; fails with the reason.
Result<Release> parse_release_manifest(std::string_view text, std::string_view platform);

// The block map of the release: in the platform entry whose "url" is the download address, or
// else at the manifest's top level; none when absent or not a valid reference.
std::optional<BlockMapReference> find_block_map_reference(const Release& release);

std::string_view channel_name(ReleaseChannel channel);

// The asset's file name: the last segment of its download address.
std::string release_file_name(const Release& release);

// What a signature vouches for: the trusted comment must hold "version:{version}",
// "file:{asset file name}" and "channel:{stable|beta}" (as kel-release writes them), and no
// other value for any of the three. So an older signed asset served as a newer version, another
// edition's asset placed at this edition's path, and a beta asset served on stable are refused.
Status check_trusted_comment(std::string_view comment, std::string_view version, std::string_view file,
                             ReleaseChannel channel);

// The signature must verify and its trusted comment must name this release (above).
Status verify_release_signature(ByteView installer, std::string_view signature_base64,
                                std::string_view public_key_base64, const Release& release);
Status verify_release_signature_file(const std::filesystem::path& installer, std::string_view signature_base64,
                                     std::string_view public_key_base64, const Release& release);

}  // namespace kel::updater
