/*
 * Turns a release manifest into a Release and ties the downloaded installer to it. The endpoint is
 * checked and adjusted for the channel, and the manifest's entry for one platform supplies the
 * download URL and signature. The raw manifest text is kept so that the optional block map
 * reference can be looked up later. Verification first proves the installer and its trusted
 * comment against the key, then requires that comment to name this release's version, file and
 * channel, so a valid signature for another release is refused.
 */
#include "kelvanto/updater/release.hpp"

#include "kelvanto/updater/minisign.hpp"

namespace kel::updater {

namespace {

// The leading slash makes the check cover a whole path segment: "/app/latest.json" passes,
// "/app/mylatest.json" does not.
constexpr std::string_view kManifestName = "/latest.json";

// Lets an address with the port written out equal one without it, so https with port 443 and https
// with none count as the same origin. Other schemes without a port give 0.
std::uint16_t effective_port(const kel::url::Url& u) {
  if (u.port) return *u.port;
  if (u.scheme == "https" || u.scheme == "wss") return 443;
  if (u.scheme == "http" || u.scheme == "ws") return 80;
  if (u.scheme == "ftp") return 21;
  return 0;
}

Result<std::string> text_member(const kel::json::Node& object, std::string_view key, bool required) {
  const auto* n = object.find(key);
  // A null member counts as absent: an error if required, an empty string if not.
  if (!n || n->is_null()) {
    if (required) return fail("missing field `" + std::string(key) + "`");
    return std::string();
  }
  return kel::json::as_text(*n);
}

}  // namespace

Result<std::string> resolve_update_endpoint(ReleaseChannel channel, std::string_view address) {
  auto parsed = kel::url::parse(address);
  if (!parsed) return fail("Invalid update endpoint: invalid URL");
  if (parsed->scheme != "https" || !parsed->username.empty() || !parsed->password.empty() || parsed->query ||
      parsed->fragment)
    return fail("Update endpoint must be an HTTPS URL without credentials, query or fragment");
  if (!address.ends_with(kManifestName)) return fail("Invalid update manifest path");
  if (channel == ReleaseChannel::Stable) return std::string(address);
  // The beta manifest sits one folder below the stable one: "/app/latest.json" becomes
  // "/app/beta/latest.json".
  return std::string(address.substr(0, address.size() - kManifestName.size())) + "/beta/latest.json";
}

Status check_update_edition(std::string_view endpoint, std::string_view edition, std::string_view version,
                            const kel::url::Url& download_url) {
  auto base_url = kel::url::parse(endpoint);
  if (!base_url) return fail("invalid URL");
  std::string path = base_url->pathname();
  constexpr std::string_view kLatest = "latest.json";
  if (!std::string_view(path).ends_with(kLatest)) return fail("Invalid edition update endpoint");
  std::string prefix = path.substr(0, path.size() - kLatest.size());
  // For the endpoint path "/app/latest.json", edition "pro" and version "1.2.0", the download path
  // must begin with "/app/v1.2.0-qvm/pro-1.2.0-". What follows must equal one of the known
  // platform suffixes in full, so nothing can be appended after it.
  prefix += "v" + std::string(version) + "-qvm/" + std::string(edition) + "-" + std::string(version) + "-";

  const bool same_origin = download_url.scheme == base_url->scheme && download_url.host == base_url->host &&
                           effective_port(download_url) == effective_port(*base_url);
  const std::string got = download_url.pathname();
  bool known_suffix = false;
  if (got.starts_with(prefix)) {
    std::string_view rest = std::string_view(got).substr(prefix.size());
    for (const auto& platform : kEditionPlatforms) known_suffix |= rest == platform.suffix;
  }
  if (!same_origin || !known_suffix || download_url.query || download_url.fragment) return fail(std::string(kInvalidEditionText));
  return ok();
}

// Stops at the first field that is missing or malformed. A missing or null "notes" or "pub_date"
// is accepted, but one of the wrong type fails the whole manifest. The channel is not set here,
// although verify_release reads it, so it has to be filled in before the signature check.
Result<Release> parse_release_manifest(std::string_view text, std::string_view platform) {
  auto root = kel::json::parse(text);
  if (!root) return tl::unexpected(root.error());
  if (root->kind != kel::json::Kind::Object) return fail(kel::json::invalid_type(*root, "a release manifest object"));
  Release release;
  release.raw_manifest = std::string(text);
  auto version = text_member(*root, "version", true);
  if (!version) return tl::unexpected(version.error());
  release.version = *version;
  if (const auto* notes = root->find("notes"); notes && !notes->is_null()) {
    auto value = kel::json::as_text(*notes);
    if (!value) return tl::unexpected(value.error());
    release.notes = *value;
  }
  if (const auto* date = root->find("pub_date"); date && !date->is_null()) {
    auto value = kel::json::as_text(*date);
    if (!value) return tl::unexpected(value.error());
    release.date = *value;
  }
  const auto* platforms = root->find("platforms");
  if (!platforms || platforms->kind != kel::json::Kind::Object)
    return fail("the release manifest has no platforms");
  const auto* entry = platforms->find(platform);
  if (!entry || entry->kind != kel::json::Kind::Object)
    return fail("the release manifest has no entry for platform " + std::string(platform));
  auto url = text_member(*entry, "url", true);
  if (!url) return tl::unexpected(url.error());
  auto parsed = kel::url::parse(*url);
  if (!parsed) return fail("the release's download URL is not a valid URL");
  release.download_url = std::move(*parsed);
  auto signature = text_member(*entry, "signature", true);
  if (!signature) return tl::unexpected(signature.error());
  release.signature = *signature;
  return release;
}

// Every failure gives nullopt rather than an error, because the reference only enables the
// incremental download and the full one works without it.
std::optional<BlockMapReference> find_block_map_reference(const Release& release) {
  auto root = kel::json::parse(release.raw_manifest);
  if (!root || root->kind != kel::json::Kind::Object) return std::nullopt;
  // The top level is the place to look unless a platform entry matches. Once one matches, only
  // that entry counts, even if it has no "blockmap".
  const kel::json::Node* place = &*root;
  if (const auto* platforms = root->find("platforms"); platforms && platforms->kind == kel::json::Kind::Object) {
    const std::string href = release.download_url.href();
    // Entries in the order of their keys.
    const kel::json::Member* match = nullptr;
    for (const auto& m : platforms->members) {
      const auto* url = m.value.find("url");
      if (m.value.kind != kel::json::Kind::Object || !url || url->kind != kel::json::Kind::String || url->text != href)
        continue;
      // Several platforms may share one download URL; taking the smallest key makes the choice
      // independent of the order in the manifest.
      if (!match || m.key < match->key) match = &m;
    }
    if (match) place = &match->value;
  }
  const auto* node = place->find("blockmap");
  if (!node) return std::nullopt;
  BlockMapReference ref;
  const kel::json::Field fields[] = {
      {"url", false, [&](const kel::json::Node& n) -> Status {
         auto t = kel::json::as_text(n);
         if (!t) return tl::unexpected(t.error());
         if (!kel::url::parse(*t)) return fail("not an absolute URL");
         ref.url = *t;
         return ok();
       }},
      {"sha256", false, [&](const kel::json::Node& n) -> Status {
         auto t = kel::json::as_text(n);
         if (!t) return tl::unexpected(t.error());
         ref.sha256 = *t;
         return ok();
       }},
  };
  if (node->kind != kel::json::Kind::Object || !kel::json::read_record(*node, fields, "struct BlockMapReference"))
    return std::nullopt;
  return ref;
}

std::string_view channel_name(ReleaseChannel channel) { return channel == ReleaseChannel::Beta ? "beta" : "stable"; }

std::string release_file_name(const Release& release) {
  const std::string path = release.download_url.pathname();
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned. A
  // path ending in a slash gives an empty name.
  return path.substr(path.rfind('/') + 1);
}

Status check_trusted_comment(std::string_view comment, std::string_view version, std::string_view file,
                             ReleaseChannel channel) {
  // Each row holds the key to look for, the one value it may have, and the word used in the
  // refusal.
  const struct {
    std::string_view key, wanted, refusal;
  } bound[] = {
      {"version:", version, "version "},
      {"file:", file, "asset "},
      {"channel:", channel_name(channel), "channel "},
  };
  for (const auto& b : bound) {
    bool named = false, other = false;
    std::string_view rest = comment;
    while (!rest.empty()) {
      auto end = rest.find_first_of(" \t");
      std::string_view word = rest.substr(0, end);
      // A word with this key sets named if its value is the wanted one and other if it is not.
      // Repeated separators give empty words, which match no key.
      if (word.starts_with(b.key)) (word.substr(b.key.size()) == b.wanted ? named : other) = true;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    // The value must appear and no different one may stand beside it: "version:1.2.0
    // version:1.1.0" is refused for either version. Without the second condition one signed
    // comment could vouch for two releases.
    if (!named || other) return fail("the update signature does not name " + std::string(b.refusal) + std::string(b.wanted));
  }
  return ok();
}

namespace {

// Key and signature decoded and parsed in the verifier's order, the bytes checked by `verify`,
// then the trusted comment.
template <class Verify>
Status verify_release(std::string_view signature_base64, std::string_view public_key_base64, const Release& release,
                      Verify verify) {
  auto read = read_minisign_key_and_signature(signature_base64, public_key_base64);
  if (!read) return fail(read.error());
  // This has to come before the comment check: until the global signature is verified, the trusted
  // comment is just text from the manifest.
  if (auto verified = verify(read->key, read->signature); !verified) return verified;
  // The trusted comment is covered by the global signature, which has just been verified.
  return check_trusted_comment(read->signature.trusted_comment, release.version, release_file_name(release),
                               release.channel);
}

}  // namespace

Status verify_release_signature(ByteView installer, std::string_view signature_base64,
                                std::string_view public_key_base64, const Release& release) {
  return verify_release(signature_base64, public_key_base64, release,
                        [&](const MinisignPublicKey& k, const MinisignSignature& s) { return verify_minisign(k, s, installer); });
}

// The same checks as for an installer in memory, with the bytes read from the file at the given
// path.
Status verify_release_signature_file(const std::filesystem::path& installer, std::string_view signature_base64,
                                     std::string_view public_key_base64, const Release& release) {
  return verify_release(signature_base64, public_key_base64, release, [&](const MinisignPublicKey& k, const MinisignSignature& s) {
    return verify_minisign_file(k, s, installer);
  });
}

}  // namespace kel::updater
