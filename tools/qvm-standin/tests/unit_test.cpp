// The pure parts: route matching, parameter kinds, package specs, command lines and the
// WebSocket offer.
#include <gtest/gtest.h>

#include "cli.hpp"
#include "config_files.hpp"
#include "package_spec.hpp"
#include "page/conversation.hpp"
#include "page/unattended.hpp"
#include "routes.hpp"
#include "websocket.hpp"

namespace standin {
namespace {

// Tells three kinds of refusal apart: no route has the path's shape, the shape exists but not for
// this method, or a segment's value is not of the kind its place requires.
TEST(Routes, MatchByShapeMethodAndParameters) {
  using O = RouteMatch::Outcome;
  struct Case {
    const char* method;
    const char* path;
    O outcome;
  };
  // Many rows differ from an accepted path in one detail. Slashes are not tidied up, so a trailing
  // or doubled one is NotFound, while HEAD is accepted where GET is. The two identifier kinds
  // differ: drama assets take an all-zero one, whereas media artifacts accept a fourth group of
  // 8000 but not c000. The segments `.` and `..` are refused as parameters.
  const Case cases[] = {
      {"GET", "/v1/health", O::Found},
      {"HEAD", "/v1/health", O::Found},
      {"POST", "/v1/health", O::WrongMethod},
      {"GET", "/v1/health/", O::NotFound},
      {"GET", "/v1//health", O::NotFound},
      {"GET", "/v1/drama/assets/00000000-0000-0000-0000-000000000000", O::Found},
      {"GET", "/v1/drama/assets/00000000-0000-0000-0000-00000000000G", O::BadParameter},
      {"GET", "/v1/drama/assets/00000000-0000-0000-0000-000000000000/", O::NotFound},
      {"GET", "/v1/media/artifacts/00000000-0000-4000-8000-000000000000/output.mp4", O::Found},
      {"GET", "/v1/media/artifacts/00000000-0000-4000-c000-000000000000/output.mp4", O::BadParameter},
      {"GET", "/v1/knowledge/personal/documents/A-1/download", O::Found},
      {"GET", "/v1/knowledge/personal/documents/./download", O::BadParameter},
      {"GET", "/v1/knowledge/other/documents/a/download", O::BadParameter},
      {"GET", "/v1/automations", O::Found},
      {"PATCH", "/v1/connectors/google_calendar/tools", O::Found},
      {"POST", "/v1/connectors/google.calendar/connect", O::BadParameter},
      {"DELETE", "/v1/mcp/rundown-db", O::Found},
      {"DELETE", "/v1/mcp/..", O::BadParameter},
      {"GET", "/v1/no-such-area", O::NotFound},
  };
  for (const Case& c : cases) {
    RouteMatch m = match_route(routes(), c.method, c.path);
    EXPECT_EQ(m.outcome, c.outcome) << c.method << " " << c.path;
  }
  // Checks the captured values as well: they come in path order, without the fixed segments
  // between them.
  RouteMatch subject = match_route(
      routes(), "GET",
      "/v1/drama/cloud/library/subject/" + std::string(64, 'b') +
          "/11111111-1111-1111-1111-111111111111/assets/22222222-2222-2222-2222-222222222222/content");
  // Stops here on a failed match, as the parameters would then mean nothing.
  ASSERT_EQ(subject.outcome, RouteMatch::Outcome::Found);
  EXPECT_EQ(subject.params, (std::vector<std::string>{std::string(64, 'b'), "11111111-1111-1111-1111-111111111111",
                                                       "22222222-2222-2222-2222-222222222222"}));
}

// Covers what may be given to `add`: a package name, with or without a scope and a range, or the
// path of an archive.
TEST(PackageSpecs, AddForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    const char* range;
  };
  // A leading @ belongs to the scope and a later one starts the range, so
  // `@acme/tool@^2.0.0-beta.1` splits before the caret. Leaving the range out gives an empty one,
  // but a bare @ at the end is refused.
  const Case cases[] = {
      {"qvm-notes", true, "qvm-notes", ""},
      {"qvm-notes@1.2.3", true, "qvm-notes", "1.2.3"},
      {"@acme/tool@^2.0.0-beta.1", true, "@acme/tool", "^2.0.0-beta.1"},
      {"@acme/tool", true, "@acme/tool", ""},
      {"@acme", false, "", ""},
      {"@/tool", false, "", ""},
      {"../x", false, "", ""},
      {"a/b", false, "", ""},
      {"_private", false, "", ""},
      {"qvm-notes@", false, "", ""},
      {"qvm-notes@1 2", false, "", ""},
      {"git+ssh://host/repo.git", false, "", ""},
  };
  for (const Case& c : cases) {
    auto spec = parse_add_spec(c.text);
    EXPECT_EQ(spec.has_value(), c.ok) << c.text;
    // The name and range are read only when a spec was both expected and returned; a wrong outcome
    // has already been reported above.
    if (spec && c.ok) {
      EXPECT_EQ(spec->name, c.name) << c.text;
      EXPECT_EQ(spec->range, c.range) << c.text;
    }
  }
  // Archives are told by their ending: .tgz and .tar.gz are taken, .zip is not. A `file:` prefix
  // is removed from the stored path.
  EXPECT_TRUE(parse_add_spec("/abs/pkg.tgz")->archive.has_value());
  EXPECT_EQ(parse_add_spec("file:/abs/pkg.tar.gz")->archive->string(), "/abs/pkg.tar.gz");
  EXPECT_FALSE(parse_add_spec("/abs/pkg.zip"));
  // The two sides of the length limit: 214 characters are accepted, 215 are not.
  EXPECT_FALSE(valid_package_name(std::string(215, 'a')));
  EXPECT_TRUE(valid_package_name(std::string(214, 'a')));
}

// Uses the same arguments that serve_args builds for the process tests, so a change to either form
// should be checked against the other.
TEST(CommandLine, ServeAcceptsTheDesktopsForm) {
  auto options = parse_serve_args({"--profile", "kelvanto", "--no-open", "--host", "127.0.0.1", "--port", "3080"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->profile, "kelvanto");
  EXPECT_EQ(options->host, "127.0.0.1");
  EXPECT_EQ(options->port, 3080);
  EXPECT_TRUE(options->no_open);
  // The value may also be joined with an equals sign; 1 is the lowest port accepted.
  EXPECT_TRUE(parse_serve_args({"--port=1"}));
  // Just outside the range on both sides, then malformed: a leading zero, a sign, nothing at all,
  // and digits followed by a letter.
  for (const char* port : {"0", "65536", "08", "-1", "", "12a"}) {
    EXPECT_FALSE(parse_serve_args({"--port", port})) << port;
  }
  EXPECT_FALSE(parse_serve_args({"--port"}));
}

// The profile comes before the action and the package last. Both actions are given the same two
// flags, and `add` also takes --save-exact, which must show in the result.
TEST(CommandLine, PluginForms) {
  auto add = parse_plugin_args({"--profile", "kelvanto", "add", "--ignore-scripts", "--workspace-root", "--save-exact", "x"});
  ASSERT_TRUE(add) << add.error();
  EXPECT_EQ(add->action, PluginAction::Add);
  EXPECT_EQ(add->package, "x");
  EXPECT_TRUE(add->save_exact);
  auto remove = parse_plugin_args({"--profile", "kelvanto", "remove", "--ignore-scripts", "--workspace-root", "x"});
  ASSERT_TRUE(remove) << remove.error();
  EXPECT_EQ(remove->action, PluginAction::Remove);
  // A profile with a slash in it is refused, and so is an empty command line.
  EXPECT_FALSE(parse_plugin_args({"--profile", "Kel/vanto", "list"}));
  EXPECT_FALSE(parse_plugin_args({}));
}

// Both items must be in the offer, in either order, and each is compared whole: with the token
// `tok`, neither `tok2` nor `to` passes.
TEST(WebSocketOffer, NeedsTheNameAndTheToken) {
  struct Case {
    const char* offer;
    bool ok;
  };
  const Case cases[] = {
      {"kelvanto, tok", true},
      {"tok,kelvanto", true},
      {"kelvanto", false},
      {"tok", false},
      {"kelvanto, tok2", false},
      {"kelvanto, to", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(websocket_offer_authorised(c.offer, "tok"), c.ok) << c.offer;
  // An empty expected token authorises nobody, even when the offer has an empty item that would
  // equal it.
  EXPECT_FALSE(websocket_offer_authorised("kelvanto, ", ""));
}

// What counts as damaged depends on the file. The settings may be empty or null, but otherwise
// must be a mapping, so a word or a list is a fault; the product state must be one JSON object, so
// null is a fault there.
TEST(ConfigFaults, SameRuleAsTheRepair) {
  struct Case {
    const char* path;
    const char* content;
    bool damaged;
  };
  // Some rows parse and still count as damaged, such as the mapping with a custom tag. Others do
  // not parse as a single document, such as the unclosed list or the two objects in a row.
  const Case cases[] = {
      {"settings.yaml", "{}", false},      {"settings.yaml", "null", false},
      {"settings.yaml", "", false},        {"settings.yaml", "a: 1\n", false},
      {"settings.yaml", "word", true},     {"settings.yaml", "[1]", true},
      {"settings.yaml", "a: [", true},     {"settings.yaml", "!custom {a: 1}", true},
      {"kelvanto/product-state.json", "{}", false},
      {"kelvanto/product-state.json", "null", true},
      {"kelvanto/product-state.json", "{} {}", true},
  };
  for (const Case& c : cases) {
    // A returned value describes the fault; an empty optional means that the content is
    // acceptable.
    EXPECT_EQ(config_fault(c.path, c.content).has_value(), c.damaged) << c.path << ": " << c.content;
  }
}

// An unknown or empty session gives an empty array, not null, and sees nothing of the subscription
// that belongs to `demo-rundown`.
TEST(SessionChannels, OnlyTheSessionsOwnSubscriptions) {
  EXPECT_EQ(page::session_channels("demo-rundown"), kel::json::Json::array({"slack:#news-desk"}));
  EXPECT_EQ(page::session_channels("another"), kel::json::Json::array());
  EXPECT_EQ(page::session_channels(""), kel::json::Json::array());
}

// `/Type /Page` is also the beginning of `/Type /Pages`, so a plain text search would count the
// tree node too and find 3 in the first case instead of 2.
TEST(PdfPages, CountsPageObjectsButNotThePageTree) {
  // The third text ends straight after `/Page`, so the check on what follows the name has to cope
  // with the end of the input.
  const std::pair<const char*, int> cases[] = {
      {"%PDF-1.4\n<< /Type /Pages /Count 2 >> << /Type /Page >> << /Type /Page >>", 2},
      {"%PDF-1.4\n<< /Type /Pages >>", 0},
      {"%PDF-1.4\n<< /Type /Page", 1},
      {"", 0},
  };
  for (const auto& [text, pages] : cases) EXPECT_EQ(page::pdf_page_count(text), pages) << text;
}

}  // namespace
}  // namespace qvm
