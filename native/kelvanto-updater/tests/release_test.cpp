// Which manifest is asked and which releases are accepted: pure tables.
#include <gtest/gtest.h>

#include "kelvanto/updater/release.hpp"

namespace kel::updater {
namespace {

constexpr std::string_view kStable = "https://updates.example.test/kelvanto/releases/qvm-media/latest.json";
// The beta manifest has the same file name, one folder below the stable one.
constexpr std::string_view kBeta = "https://updates.example.test/kelvanto/releases/qvm-media/beta/latest.json";

TEST(ResolveUpdateEndpoint, ChannelsAndRefusals) {
  // Stable returns the configured address unchanged, while beta puts its folder in front of the
  // file name. The configured address is the stable one in both cases.
  EXPECT_EQ(*resolve_update_endpoint(ReleaseChannel::Stable, kStable), kStable);
  EXPECT_EQ(*resolve_update_endpoint(ReleaseChannel::Beta, kStable), kBeta);
  EXPECT_EQ(*resolve_update_endpoint(ReleaseChannel::Stable, "https://h.test:8443/a/latest.json"),
            "https://h.test:8443/a/latest.json");
  // One text covers the scheme, credentials, query and fragment, so the caller cannot tell from it
  // which of them was found.
  const std::string_view kScheme = "Update endpoint must be an HTTPS URL without credentials, query or fragment";
  const struct {
    std::string_view address, error;
  } refused[] = {
      {"http://h.test/latest.json", kScheme},
      {"https://user@h.test/latest.json", kScheme},
      {"https://user:pw@h.test/latest.json", kScheme},
      {"https://h.test/latest.json?x=1", kScheme},
      {"https://h.test/latest.json#top", kScheme},
      {"https://h.test/Latest.json", "Invalid update manifest path"},
      {"https://h.test/latest.JSON", "Invalid update manifest path"},
      {"https://h.test/latest.json/", "Invalid update manifest path"},
      {"not a url", "Invalid update endpoint: invalid URL"},
  };
  // These use the stable channel, which shows that the address is checked even when nothing in it
  // has to be changed. The file name must match exactly, including case and without a slash behind
  // it.
  for (const auto& c : refused) {
    auto r = resolve_update_endpoint(ReleaseChannel::Stable, c.address);
    ASSERT_FALSE(r) << c.address;
    EXPECT_EQ(r.error(), c.error) << c.address;
  }
}

// A download address must lie beside the manifest it came from and spell out the release: for
// version 2.3.0 the folder v2.3.0-qvm, then a file name with the edition, the version again and a
// known platform ending. The running platform plays no part, so Windows and macOS names pass here
// too.
TEST(CheckUpdateEdition, TheEditionTable) {
  const std::string base = "https://updates.example.test/kelvanto/releases/qvm-media/";
  const struct {
    // The manifest address of the channel. Its origin and folder are what the download address is
    // measured against, so the same file passes for one channel and fails for the other.
    std::string_view endpoint;
    std::string url;
    bool accepted;
  } cases[] = {
      // The platform rows: Windows and macOS as the server lays them out, and this Linux edition.
      {kStable, base + "v2.3.0-qvm/kelvanto-qvm-media-2.3.0-windows-x64-setup.exe", true},
      {kStable, base + "v2.3.0-qvm/kelvanto-qvm-media-2.3.0-macos-arm64.app.tar.gz", true},
      {kStable, base + "v2.3.0-qvm/kelvanto-qvm-media-2.3.0-linux-x64.tar.gz", true},
      {kBeta, base + "beta/v2.3.0-qvm/kelvanto-qvm-media-2.3.0-windows-x64-setup.exe", true},
      {kStable, "https://updates.example.test:443/kelvanto/releases/qvm-media/v2.3.0-qvm/kelvanto-qvm-media-2.3.0-linux-x64.tar.gz", true},
      // Another origin.
      {kStable, "https://other.example.test/kelvanto/releases/qvm-media/v2.3.0-qvm/kelvanto-qvm-media-2.3.0-linux-x64.tar.gz", false},
      {kStable, "http://updates.example.test/kelvanto/releases/qvm-media/v2.3.0-qvm/kelvanto-qvm-media-2.3.0-linux-x64.tar.gz", false},
      {kStable, "https://updates.example.test:8443/kelvanto/releases/qvm-media/v2.3.0-qvm/kelvanto-qvm-media-2.3.0-linux-x64.tar.gz", false},
      // Another channel.
      {kBeta, base + "v2.3.0-qvm/kelvanto-qvm-media-2.3.0-windows-x64-setup.exe", false},
      {kStable, base + "beta/v2.3.0-qvm/kelvanto-qvm-media-2.3.0-windows-x64-setup.exe", false},
      // Another version, edition or suffix.
      {kStable, base + "v2.3.1-qvm/kelvanto-qvm-media-2.3.0-windows-x64-setup.exe", false},
      {kStable, base + "v2.3.0-qvm/kelvanto-qvm-media-2.3.1-windows-x64-setup.exe", false},
      {kStable, base + "v2.3.0-qvm/kelvanto-qvm-office-2.3.0-windows-x64-setup.exe", false},
      {kStable, base + "v2.3.0-qvm/kelvanto-qvm-media-2.3.0-windows-x64-setup.exe.sig", false},
      {kStable, base + "v2.3.0-qvm/kelvanto-qvm-media-2.3.0-windows-arm64-setup.exe", false},
      // Query or fragment, even empty.
      {kStable, base + "v2.3.0-qvm/kelvanto-qvm-media-2.3.0-windows-x64-setup.exe?", false},
      {kStable, base + "v2.3.0-qvm/kelvanto-qvm-media-2.3.0-windows-x64-setup.exe#", false},
  };
  for (const auto& c : cases) {
    // Each address must parse, including those to be refused, so that the refusal comes from the
    // edition check. The explicit port 443 is the default for https and counts as the same origin;
    // 8443 does not.
    auto url = kel::url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    auto r = check_update_edition(c.endpoint, kEditionName, "2.3.0", *url);
    // EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(bool(r), c.accepted) << c.endpoint << " " << c.url;
    if (!r) {
      // One text serves for each of the reasons in the table, so the row printed above is what
      // identifies a failure.
      EXPECT_EQ(r.error(), kInvalidEditionText);
    }
  }
  auto url = kel::url::parse(base + "v2.3.0-qvm/kelvanto-qvm-media-2.3.0-linux-x64.tar.gz");
  // The download address is a good one; the endpoint is at fault because it does not end in
  // latest.json, and that has an error of its own.
  EXPECT_EQ(check_update_edition("https://h.test/manifest.json", kEditionName, "2.3.0", *url).error(),
            "Invalid edition update endpoint");
}

// Fills in just the two fields that these lookups need and leaves the others at their defaults.
// The address must be valid, since the parse result is used unchecked.
Release with_manifest(std::string manifest, const std::string& url) {
  Release r;
  r.download_url = *kel::url::parse(url);
  r.raw_manifest = std::move(manifest);
  return r;
}

TEST(FindBlockMapReference, WhereTheManifestNamesIt) {
  const std::string url = "https://h.test/a.tar.gz";
  // Both are bare JSON members without outer braces, so the rows can place them at the top level
  // or inside a platform entry.
  const std::string top = R"("blockmap":{"url":"https://h.test/top.json","sha256":"t"})";
  const std::string own = R"("blockmap":{"url":"https://h.test/own.json","sha256":"o"})";
  // The platform entry is chosen by its url, which must equal the release's download address; its
  // key does not matter. If an entry matches, it alone decides: without a blockmap of its own the
  // result is empty, even though the top level has one. The top level counts when no entry
  // matches. A reference needs a valid url and a sha256, and a url given twice is refused, while
  // an unknown extra member is ignored.
  const struct {
    std::string manifest;
    std::optional<std::string> found;
  } cases[] = {
      {"{" + top + R"(,"platforms":{"x":{"url":"https://h.test/other"}}})", "https://h.test/top.json"},
      {"{" + top + R"(,"platforms":{"x":{"url":")" + url + "\"," + own + "}}}", "https://h.test/own.json"},
      {"{" + top + R"(,"platforms":{"x":{"url":")" + url + "\"}}}", std::nullopt},
      {R"({"blockmap":{"url":"https://h.test/m.json"}})", std::nullopt},
      {R"({"blockmap":{"url":"not a url","sha256":"s"}})", std::nullopt},
      {R"({"blockmap":{"url":"https://h.test/m.json","url":"https://h.test/n.json","sha256":"s"}})", std::nullopt},
      {R"({"blockmap":{"url":"https://h.test/m.json","sha256":"s","extra":1}})", "https://h.test/m.json"},
      {R"({"platforms":[]})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto ref = find_block_map_reference(with_manifest(c.manifest, url));
    // A missing or malformed reference is an empty result and not an error, so both are compared
    // as "no address".
    EXPECT_EQ(ref ? std::optional<std::string>(ref->url) : std::nullopt, c.found) << c.manifest;
  }
}

// The parser picks one entry by platform key and copies it together with the version and notes,
// which are shared by all platforms.
TEST(ParseReleaseManifest, ThisPlatformsEntry) {
  const std::string manifest = R"({"version":"140.0.1","notes":"Fixes","pub_date":"2026-12-13T00:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://h.test/a.tar.gz","signature":"c2ln"}}})";
  auto r = parse_release_manifest(manifest, kThisPlatform);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "140.0.1");
  EXPECT_EQ(r->notes, "Fixes");
  EXPECT_EQ(r->download_url.href(), "https://h.test/a.tar.gz");
  // The signature stays in the base64 form of the manifest; decoding is left to the verification.
  EXPECT_EQ(r->signature, "c2ln");
  // The same manifest fails for a platform it does not list, and the message names that platform.
  EXPECT_EQ(parse_release_manifest(manifest, "windows-x86_64").error(),
            "the release manifest has no entry for platform windows-x86_64");
  auto no_notes = parse_release_manifest(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h.test/a","signature":"s"}}})",
                                         kThisPlatform);
  ASSERT_TRUE(no_notes);
  // Notes may be absent and are then empty, with no error. A version and an entry for the platform
  // are needed, and the manifest below has neither.
  EXPECT_FALSE(no_notes->notes);
  EXPECT_FALSE(parse_release_manifest(R"({"platforms":{}})", kThisPlatform));
}

// The trusted comment is covered by the signature, so it ties the signed file to one version,
// asset and channel. It is read as words of the form name:value, separated by spaces or tabs, and
// the three expected values must each appear whole.
TEST(CheckTrustedComment, TheCommentMustNameThisRelease) {
  constexpr std::string_view kFile = "kelvanto-qvm-media-2.3.0-linux-x64.tar.gz";
  const struct {
    std::string_view comment;
    ReleaseChannel channel;
    std::string_view refusal;  // empty: accepted
  } cases[] = {
      {"version:2.3.0 file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz channel:stable", ReleaseChannel::Stable, ""},
      {"version:2.3.0 file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz channel:beta", ReleaseChannel::Beta, ""},
      // Order, tabs, repeats of the same value and words of its own do not matter.
      {"channel:stable\tnote:hi file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz version:2.3.0 version:2.3.0",
       ReleaseChannel::Stable, ""},
      // Each of the three missing.
      {"file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz channel:stable", ReleaseChannel::Stable,
       "the update signature does not name version 2.3.0"},
      {"version:2.3.0 file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz", ReleaseChannel::Stable,
       "the update signature does not name channel stable"},
      {"version:2.3.0 channel:stable", ReleaseChannel::Stable,
       "the update signature does not name asset kelvanto-qvm-media-2.3.0-linux-x64.tar.gz"},
      // Another version, edition, platform or channel.
      {"version:2.2.9 file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz channel:stable", ReleaseChannel::Stable,
       "the update signature does not name version 2.3.0"},
      {"version:2.3.0 file:kelvanto-qvm-studio-2.3.0-linux-x64.tar.gz channel:stable", ReleaseChannel::Stable,
       "the update signature does not name asset kelvanto-qvm-media-2.3.0-linux-x64.tar.gz"},
      {"version:2.3.0 file:kelvanto-qvm-media-2.3.0-windows-x64-setup.exe channel:stable", ReleaseChannel::Stable,
       "the update signature does not name asset kelvanto-qvm-media-2.3.0-linux-x64.tar.gz"},
      {"version:2.3.0 file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz channel:beta", ReleaseChannel::Stable,
       "the update signature does not name channel stable"},
      // A prefix or an extension is not the name; a second, different value is refused.
      {"version:2.3.0.1 file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz channel:stable", ReleaseChannel::Stable,
       "the update signature does not name version 2.3.0"},
      {"version:2.3.0 file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz.sig channel:stable", ReleaseChannel::Stable,
       "the update signature does not name asset kelvanto-qvm-media-2.3.0-linux-x64.tar.gz"},
      {"version:2.3.0 file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz channel:stable channel:beta",
       ReleaseChannel::Stable, "the update signature does not name channel stable"},
      {"Version:2.3.0 file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz channel:stable", ReleaseChannel::Stable,
       "the update signature does not name version 2.3.0"},
      {"", ReleaseChannel::Stable, "the update signature does not name version 2.3.0"},
  };
  for (const auto& c : cases) {
    // Version, file and channel are what the client expects, and the comment is the claim to be
    // tested. The version and file stay fixed, so the rows vary the comment and the channel.
    auto r = check_trusted_comment(c.comment, "2.3.0", kFile, c.channel);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << c.comment << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.comment;
      // The error names the expected value and not the one found, so a wrong word and a missing
      // one read the same.
      EXPECT_EQ(r.error(), c.refusal) << c.comment;
    }
  }
}

TEST(ReleaseFileName, IsTheLastSegmentOfTheDownloadAddress) {
  Release r;
  r.download_url = *kel::url::parse("https://h.test/a/v2.3.0-qvm/kelvanto-qvm-media-2.3.0-linux-x64.tar.gz");
  // This is the name that the file: word of the trusted comment has to carry, so the folders in
  // front of it must be dropped.
  EXPECT_EQ(release_file_name(r), "kelvanto-qvm-media-2.3.0-linux-x64.tar.gz");
}

}  // namespace
}  // namespace kel::updater
