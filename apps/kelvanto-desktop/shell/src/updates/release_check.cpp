/*
 * Finds out whether the active channel offers a release newer than the running program.
 * build_update_settings gathers the build's and machine's values once; find_update then resolves
 * the manifest address, fetches and compares the release, stamps it with the active channel and
 * runs the edition check. Errors travel up as texts in the Result, while an empty optional means
 * the check worked and there is nothing to install. The channel state is asked again at each step
 * rather than passed along.
 */
#include "updates/release_check.hpp"

#include "kelvanto/core/http.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "kelvanto/updater/installer_cache.hpp"
#include "updates/build_settings.hpp"
#ifdef KELVANTO_TEST_HOOKS
#include "updates/test_hooks.hpp"
#endif

namespace kel::updates {

namespace {

using kel::updater::Release;

kel::updater::ReleaseChannel release_channel(Channel channel) {
  // Any value other than Beta maps to Stable.
  return channel == Channel::Beta ? kel::updater::ReleaseChannel::Beta : kel::updater::ReleaseChannel::Stable;
}

// The code points of Unicode's White_Space property, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {"\x09", "\x0A", "\x0B", "\x0C", "\x0D", "\x20", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Unicode white space at both ends.
std::string_view trim_space(std::string_view s) {
  // Passes repeat until one removes nothing, because cutting one character can uncover another
  // whose table entry was already tried. For a space followed by a tab, the first pass tries the
  // tab, then cuts the space; the second cuts the tab; the third ends the loop. Multi-byte entries
  // are removed whole, so valid UTF-8 stays valid.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (auto ws : kWhiteSpace) {
      if (s.starts_with(ws)) s.remove_prefix(ws.size()), trimmed = true;
      if (s.ends_with(ws)) s.remove_suffix(ws.size()), trimmed = true;
    }
  }
  return s;
}

// The channel's address under the state's lock, with `address` as given.
Result<std::string> channel_endpoint(UpdateChannelState& channel, std::string_view address) {
  // The channel this run started with decides the address, not a choice saved since, so a switch
  // does not redirect a running program.
  auto active = channel.active_channel();
  if (!active) return tl::unexpected(active.error());
  return kel::updater::resolve_update_endpoint(release_channel(*active), address);
}

}  // namespace

kel::json::Json to_json(const UpdateInfo& info) {
  kel::json::Json j = kel::json::Json::object();
  j["version"] = info.version;
  j["notes"] = info.notes;
  return j;
}

Result<std::string> updater_public_key(const kel::manifest::ApplicationManifest& manifest) {
  // The tests go from the entry to its member, so the string is read only from an object that
  // holds one.
  const auto* entry = manifest.plugin("updater");
  if (!entry || !entry->is_object() || !entry->contains("pubkey") || !(*entry)["pubkey"].is_string())
    return fail(std::string(kNoSigningKeyText));
  return (*entry)["pubkey"].get<std::string>();
}

UpdateSettings build_update_settings(const kel::manifest::ApplicationContext& context) {
  UpdateSettings s;
  s.manifest_address = std::string(kReleaseManifestAddress);
  // A missing key does not stop the settings from being built; `public_key` just stays unset. The
  // install folder and the last failure are not filled in here either.
  if (auto key = updater_public_key(context.manifest)) s.public_key = *key;
  s.current_version = context.manifest.version;
  s.state_dir = kel::resolve_state_dir();
  if (auto local = kel::updater::local_data_dir()) s.cache_path = kel::updater::update_cache_file(*local);
#ifdef KELVANTO_TEST_HOOKS
  // Runs after the build's values are set, since the hooks overwrite them.
  apply_update_test_hooks(s);
#endif
  return s;
}

kel::updater::TransferSettings transfer_settings(const UpdateSettings& settings) {
  kel::updater::TransferSettings t;
  t.cache_path = settings.cache_path;
  t.public_key = settings.public_key;
  t.ca_file = settings.ca_file;
  t.user_agent = "kelvanto-updater/" + settings.current_version;
  t.no_proxy = settings.no_proxy;
  t.proxy = settings.proxy;
  return t;
}

Result<std::string> build_updater(const UpdateSettings& settings, UpdateChannelState& channel) {
  std::string_view address = trim_space(settings.manifest_address);
  if (address.empty())
    return fail("Update service is not configured for this build. Please install an official Kelvanto build.");
  auto endpoint = channel_endpoint(channel, address);
  if (!endpoint) return endpoint;
  // Parsed only as a check; the caller gets the resolved text itself, not a rebuilt form of it.
  if (!kel::url::parse(*endpoint)) return fail("Invalid update service address: invalid URL");
  return endpoint;
}

Result<std::optional<Release>> check_release(const UpdateSettings& settings, std::string_view endpoint) {
  kel::http::Request request;
  request.url = std::string(endpoint);
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "kelvanto-updater/" + settings.current_version}};
  // These limits bound a slow or oversized answer: ten minutes for the request, four redirects and
  // 1 MiB of manifest.
  request.total_timeout = std::chrono::seconds(600);
  request.max_redirects = 4;
  request.https_only = true;
  request.max_body_bytes = 1024 * 1024;
  request.ca_file = settings.ca_file;
  // Goes through transfer_settings so that the check and the installer's transfer take their proxy
  // choice from the same fields.
  kel::updater::apply_update_proxy(transfer_settings(settings), request);
  auto response = kel::http::send(request);
  if (!response) return fail(kel::updater::request_error_text(response.error()));
  // 204 means no update. It must be handled before the range test, which it would pass, leaving an
  // empty body to be parsed as a manifest.
  if (response->status == 204) return std::optional<Release>();
  if (response->status < 200 || response->status > 299)
    return fail("Update check failed with status: " + std::to_string(response->status));
  auto release = kel::updater::parse_release_manifest(response->body, settings.platform);
  if (!release) return fail("Invalid release manifest: " + release.error());
  auto offered = kel::manifest::parse_semver(release->version);
  if (!offered) return fail("Invalid release version " + release->version + ": " + offered.error());
  auto running = kel::manifest::parse_semver(settings.current_version);
  if (!running) return fail("Invalid running version " + settings.current_version + ": " + running.error());
  // Only a strictly newer version counts: a program at 1.4.0 gets none for 1.4.0 or 1.3.9, but is
  // offered 1.4.1. An unreadable version on either side has already failed above instead of
  // passing for "no update".
  if (!(*offered > *running)) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

Status verify_update_edition(const UpdateSettings& settings, UpdateChannelState& channel, const Release& release) {
  auto endpoint = channel_endpoint(channel, settings.manifest_address);
  if (!endpoint) return tl::unexpected(endpoint.error());
  return kel::updater::check_update_edition(*endpoint, kel::updater::kEditionName, release.version, release.download_url);
}

Result<std::optional<Release>> find_update(const UpdateSettings& settings, UpdateChannelState& channel) {
  auto endpoint = build_updater(settings, channel);
  if (!endpoint) return tl::unexpected(endpoint.error());
  auto release = check_release(settings, *endpoint);
  // Passes on both a failed check and an empty answer, so the steps below can rely on a release
  // being there.
  if (!release || !*release) return release;
  // The signature must name the channel whose manifest offered the release.
  auto active = channel.active_channel();
  if (!active) return tl::unexpected(active.error());
  (*release)->channel = release_channel(*active);
  // A release that fails the edition check is reported as an error, not as "no update".
  if (auto edition = verify_update_edition(settings, channel, **release); !edition) return tl::unexpected(edition.error());
  return release;
}

}  // namespace kel::updates
