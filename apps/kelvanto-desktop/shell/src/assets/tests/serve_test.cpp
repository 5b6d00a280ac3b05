/*
 * Tests the way from a request path to status, content type and body, then percent-decoding and
 * content types by themselves. Most requests run against the shared fixture; tables without an
 * entry page, with a halved stream or with invalid UTF-8 are built inside the tests that need
 * them. Each expected body is the source file's bytes found by key, so a case names only the
 * request and the key that should answer.
 */
#include "kelvanto/assets/serve.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kelvanto/assets/lookup.hpp"

namespace kel::assets {
namespace {

using testing::shared_fixture;

std::string body_of(const kel::fw::SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

std::string file_of(std::string_view key) {
  for (const auto& f : shared_fixture().files)
    if (f.key == key) return f.bytes;
  // ADD_FAILURE records the failure and goes on; the fatal assertions return without a value and
  // cannot be used in a function that returns a string.
  ADD_FAILURE() << "no fixture file " << key;
  return {};
}

TEST(ServeAsset, MapsRequestPathsToKeysWithFallbacks) {
  struct Case {
    std::string_view request;
    std::string_view key;  // the file whose bytes answer
  };
  // A request that matches nothing still gets 200 with the entry page: "/assets/missing-abc.js"
  // tries itself, then with ".html", then with "/index.html" added, and ends at "/index.html".
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/assets", "/index.html"},  // a folder is no key; both its fallbacks miss
      {"/assets/", "/index.html"},
      {"/settings/profile", "/index.html"},  // a view's route
      {"/assets/missing-abc.js", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/index-Cgvsqt_n.js", "/assets/index-Cgvsqt_n.js"},
      {"/design-assets/ui/%E5%9B%BE%E6%A0%87.svg", testing::kUnicodeIcon},
      {"/design-assets/ui/\xE5\x9B\xBE\xE6\xA0\x87.svg", testing::kUnicodeIcon},
      {"/design-assets/%2e%2e/README.md", "/index.html"},  // no folder walking: "%2e%2e" is just a name
      {"/design-assets/README.md", "/design-assets/README.md"},
      {"/design-assets/marketing/scene-result.png", "/design-assets/marketing/scene-result.png"},
  };
  for (const Case& c : cases) {
    const auto r = serve_asset(shared_fixture().table(), c.request);
    EXPECT_EQ(r.status, 200) << c.request;
    // The type must follow the key that answered: "/about" has no extension, yet it goes out as
    // HTML.
    EXPECT_EQ(r.content_type, content_type_for(c.key)) << c.request;
    // Compared inside EXPECT_TRUE because the largest body is over 2 MiB and would otherwise be
    // printed on failure.
    EXPECT_TRUE(body_of(r) == file_of(c.key)) << c.request << " should serve " << c.key;
  }
}

TEST(ServeAsset, AnswersNotFoundWithoutAnEntryPage) {
  // The only file is "/about.html", so "/about" is answered by the second candidate while the
  // other requests run out of candidates.
  auto placed = build_table({{"/about.html", "<p>about</p>"}});
  ASSERT_TRUE(placed);
  BuiltTableView view(*placed);
  EXPECT_EQ(serve_asset(view.table(), "/about").status, 200);
  for (std::string_view request : {"", "/", "/index.html", "/assets/app.js"}) {
    const auto r = serve_asset(view.table(), request);
    EXPECT_EQ(r.status, 404) << request;
    EXPECT_TRUE(r.body.empty());
  }
  // A table with no entries at all gives 404 as well.
  EXPECT_EQ(serve_asset(PackagedAssetTable{}, "/").status, 404);
}

TEST(ServeAsset, BrokenEntryIsAServerErrorNotTheEntryPage) {
  // The script breaks the exact key; the entry page breaks the last fallback too, which is why
  // "/settings" changes its answer between the two rounds.
  for (const char* broken : {"/assets/index-Cgvsqt_n.js", "/index.html"}) {
    BuiltTable copy = shared_fixture().built;
    for (BuiltEntry& e : copy.entries)
      if (e.path == broken) e.data.resize(e.data.size() / 2);
    BuiltTableView view(copy);
    const auto r = serve_asset(view.table(), broken);
    EXPECT_EQ(r.status, 500) << broken;
    EXPECT_TRUE(r.body.empty());
    // A route that falls back onto a broken entry page fails the same way.
    EXPECT_EQ(serve_asset(view.table(), "/settings").status, std::string_view(broken) == "/index.html" ? 500 : 200);
  }
}

TEST(ServeAsset, PagesGoOutAsUtf8Text) {
  auto built = build_table({{"/index.html", "<p>ok \xE5\xB2\x9A bad \xFF</p>"}, {"/raw.png", "\xFF\xFE"}});
  ASSERT_TRUE(built);
  BuiltTableView view(*built);
  // The single byte 0xFF becomes the three bytes of U+FFFD, while the valid character before it is
  // left alone.
  EXPECT_EQ(body_of(serve_asset(view.table(), "/")), "<p>ok \xE5\xB2\x9A bad \xEF\xBF\xBD</p>");
  EXPECT_EQ(body_of(serve_asset(view.table(), "/raw.png")), "\xFF\xFE");  // other files are bytes
}

TEST(PercentDecode, DecodesEscapesAndReplacesInvalidUtf8) {
  // An escape is decoded only with two hex digits after it, so "%", "%2", "%zz" and the end of
  // "100%" come back unchanged. Three escapes may form one character, and a lone 0xFF becomes the
  // replacement character.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"%E5%9B%BE", "\xE5\x9B\xBE"},
      {"%e5%9b%be", "\xE5\x9B\xBE"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%", "%"},
      {"%2", "%2"},
      {"%zz", "%zz"},
      {"100%", "100%"},
      {"%2F", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_lossy(in), out) << in;
}

TEST(ContentType, FollowsTheExtension) {
  // "LOGO.PNG" needs the extension lowered, "/dir.v2/LICENSE" has its only dot in a folder name,
  // and ".xyz" is not in the list; the last two get the general type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Cgvsqt_n.js", "text/javascript; charset=utf-8"},
      {"/design-assets/vendor/pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index.css", "text/css; charset=utf-8"},
      {"/a/ort-wasm-simd-threaded.wasm", "application/wasm"},
      {"/design-assets/ui/x.svg", "image/svg+xml"},
      {"/design-assets/fonts/manrope-700.woff2", "font/woff2"},
      {"/design-assets/brand/logo.png", "image/png"},
      {"/design-assets/brand/LOGO.PNG", "image/png"},
      {"/design-assets/marketing/scene.mp4", "video/mp4"},
      {"/design-assets/capability-center/manifest.json", "application/json"},
      {"/design-assets/README.md", "text/markdown; charset=utf-8"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.v2/LICENSE", "application/octet-stream"},
      {"/archive.xyz", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

}  // namespace
}  // namespace kel::assets
