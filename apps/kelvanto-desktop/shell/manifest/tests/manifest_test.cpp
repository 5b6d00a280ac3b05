/*
 * Checks the assembled context, the icon, version ordering and the permission rules against fixed
 * expectations. Many are exact lengths or counts, so editing a constant or the command table means
 * updating the numbers here. The context is built with a null asset table, as these tests do not
 * read the page.
 */
#include <gtest/gtest.h>

#include "kelvanto/manifest/manifest.hpp"

using namespace kel::manifest;

TEST(Manifest, IdentityAndUpdaterSettings) {
  auto c = build_application_context(nullptr);
  // Sizes count bytes, not characters: nine characters of three UTF-8 bytes each make 27.
  EXPECT_EQ(c.manifest.product_name.size(), 27u);
  EXPECT_EQ(c.package.name, c.manifest.product_name);
  EXPECT_EQ(c.manifest.identifier.size(), 30u);
  const auto* updater = c.manifest.plugin("updater");
  ASSERT_NE(updater, nullptr);
  ASSERT_TRUE((*updater)["pubkey"].is_string());
  EXPECT_EQ((*updater)["pubkey"].get<std::string>().size(), 152u);
  auto endpoint = (*updater)["endpoints"][0].get<std::string>();
  EXPECT_EQ(endpoint.size(), 44u);
  EXPECT_TRUE(endpoint.ends_with(".invalid/latest.json"));
  EXPECT_EQ((*updater)["windows"]["installMode"], "passive");
  EXPECT_EQ(c.manifest.plugin("dialog"), nullptr);
  EXPECT_EQ(c.bridge_scripts.size(), 4u);
}

TEST(Manifest, DefaultIconHasTransparentCorners) {
  const auto& icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixel indexes of the four corners, 0, 31, 992 and 1023; times 4 plus 3 reaches the alpha byte.
  for (std::size_t corner : {0u, 31u, 31u * 32u, 32u * 32u - 1u}) EXPECT_EQ(icon.rgba[corner * 4 + 3], 0);
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

// The expected column holds for a running version of 140.0.0. "140.0.0-rc.1" is older because a
// pre-release precedes its release, while "141.0.0-beta.1" is newer because the major number
// decides first.
TEST(Manifest, VersionOrdering) {
  auto running = build_application_context(nullptr).package.version;
  struct Case {
    const char* release;
    bool newer;
  } cases[] = {{"140.0.1", true}, {"140.0.0", false}, {"139.9.9", false}, {"141.0.0-beta.1", true},
               {"140.0.0-rc.1", false}, {"140.1.0+build.7", true}};
  for (const auto& c : cases) {
    auto v = parse_semver(c.release);
    ASSERT_TRUE(v) << c.release;
    EXPECT_EQ(*v > running, c.newer) << c.release;
  }
  // In turn: a number missing, a leading zero, letters, an empty pre-release, and a fourth number.
  for (const char* bad : {"140.0", "140.00.1", "a.b.c", "1.2.3-", "1.2.3.4"}) EXPECT_FALSE(parse_semver(bad)) << bad;
  // Pre-releases in the order semantic versioning gives them.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"};
  // Comparing neighbours is enough to check the whole chain.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_LT(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
}

TEST(Permissions, CatalogsAndGrant) {
  const auto& p = permission_authority();
  // Twelve modules and the umbrella.
  ASSERT_EQ(p.catalogs().size(), 13u);
  std::size_t rules = 0, allow = 0;
  for (const auto& c : p.catalogs())
    for (const auto& r : c.rules) {
      ++rules;
      allow += r.allowed.size();
      EXPECT_EQ(r.allowed.size() + r.denied.size(), 1u) << r.identifier;
    }
  // The table has 173 commands, and dialog's "ask" and "confirm" add two more names; each of the
  // 175 gives one allow and one deny rule.
  EXPECT_EQ(rules, 350u);
  EXPECT_EQ(allow, 175u);
  // The modules' defaults without the updater make 98, and the four extra window operations bring
  // it to 102.
  EXPECT_EQ(p.granted().size(), 102u);
}

// The first rows vary the command for an admitted caller; the last four keep a granted command and
// vary the caller. The "marketing-view" row shows that sharing the main window is not enough.
TEST(Permissions, AdmissionRule) {
  const auto& p = permission_authority();
  kel::fw::Caller main{"main", "main", "kelvanto://localhost", true};
  struct Case {
    const char* command;
    kel::fw::Caller caller;
    bool admitted;
  } cases[] = {
      {"plugin:dialog|open", main, true},
      {"plugin:window|show", main, true},
      {"plugin:window|internal_toggle_maximize", main, true},
      {"plugin:window|close", main, false},
      {"plugin:window|set_size", main, false},
      {"plugin:updater|check", main, false},
      {"plugin:app|set_app_theme", main, false},
      {"plugin:dialog|open", {"marketing-view", "main", "https://shop.example", true}, false},
      {"plugin:dialog|open", {"main", "main", "https://evil.example", true}, false},
      {"plugin:dialog|open", {"Main", "Main", "kelvanto://localhost", true}, false},
      {"plugin:dialog|open", {"main2", "main2", "kelvanto://localhost", true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.admit(c.command, c.caller), c.admitted) << c.command << " " << c.caller.label;
}
