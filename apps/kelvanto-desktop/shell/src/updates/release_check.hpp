#pragma once
// The updater of this program: which manifest this run asks (the build's release-manifest
// address and the active channel), the release it offers for this platform when that is
// strictly newer than the running version, and the edition check every found release passes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvanto/core/result.hpp"
#include "kelvanto/manifest/manifest.hpp"
#include "kelvanto/updater/release.hpp"
#include "kelvanto/updater/transfer.hpp"
#include "updates/channel.hpp"

namespace kel::updates {

inline constexpr std::string_view kNoUpdateText = "no update available";
inline constexpr std::string_view kNoSigningKeyText = "Update signing key is not configured.";

// What the update commands need of the build and the machine; managed, registered by setup.
struct UpdateSettings {
  static constexpr std::string_view state_name = "UpdateSettings";
  std::string manifest_address;           // the stable channel's "latest.json" (build setting)
  std::optional<std::string> public_key;  // the updater plugin's "pubkey"
  std::string current_version;
  std::string platform = std::string(kel::updater::kThisPlatform);
  std::optional<std::string> ca_file;               // tests' own authority (PEM); none in a release
  std::optional<std::filesystem::path> cache_path;  // the previous installer
  std::filesystem::path install_dir;                // the tree this program runs from
  std::filesystem::path state_dir;
  // The updater's proxy choice (none set: the environment's proxy variables).
  bool no_proxy = false;
  std::optional<std::string> proxy;
  // Why the update before this start failed and was rolled back, for the page.
  std::optional<std::string> install_failure;
};

// The answer of check_for_update.
struct UpdateInfo {
  std::string version;
  std::string notes;
};
kel::json::Json to_json(const UpdateInfo& info);

// The "pubkey" string of the updater plugin's settings, an empty text included.
Result<std::string> updater_public_key(const kel::manifest::ApplicationManifest& manifest);

// The settings of this build and machine.
UpdateSettings build_update_settings(const kel::manifest::ApplicationContext& context);

kel::updater::TransferSettings transfer_settings(const UpdateSettings& settings);

// The channel's manifest address; fails with the endpoint's sentence or the channel's load error.
Result<std::string> build_updater(const UpdateSettings& settings, UpdateChannelState& channel);

// Asks the manifest: none when it offers nothing newer for this platform.
Result<std::optional<kel::updater::Release>> check_release(const UpdateSettings& settings, std::string_view endpoint);

Status verify_update_edition(const UpdateSettings& settings, UpdateChannelState& channel,
                             const kel::updater::Release& release);

// build_updater, check_release and verify_update_edition in that order.
Result<std::optional<kel::updater::Release>> find_update(const UpdateSettings& settings, UpdateChannelState& channel);

}  // namespace kel::updates
