// The portal entry, its policy and the origin rule, as tables.
#include <gtest/gtest.h>

#include "exports/contract_portal.hpp"

namespace kel::exports {
namespace {

// Fills in the values that pass for version, kind and mode, so a row using it varies only the
// address and the extra origins; rows about the other fields write the struct out.
ContractPortalEntry entry(std::string url, std::vector<std::string> origins = {}) {
  return ContractPortalEntry{1, "web", std::move(url), std::move(origins), "external"};
}

// Gives "ok" or the message, so that success and failure fit one column of the table.
std::string policy_error(const ContractPortalEntry& e) {
  auto p = resolve_portal_policy(e);
  return p ? "ok" : p.error();
}

TEST(PortalPolicy, Messages) {
  // The limit is sixteen extra origins. Both lists repeat a single origin, so the table also shows
  // that entries are counted as given: seventeen copies of one origin are still too many.
  std::vector<std::string> seventeen(17, "https://a.example");
  std::vector<std::string> sixteen(16, "https://portal.example");
  struct Case {
    ContractPortalEntry entry;
    std::string want;
  };
  const Case cases[] = {
      {entry("https://portal.example/app"), "ok"},
      {{2, "web", "https://p.example", {}, "external"}, std::string(kPortalUnsupported)},
      {{1, "Web", "https://p.example", {}, "external"}, std::string(kPortalUnsupported)},
      {{1, "web", "https://p.example", {}, "External"}, std::string(kPortalUnsupported)},
      {entry("  https://p.example/  "), "ok"},
      {entry("not a url"), std::string(kPortalInvalidUrl)},
      {entry("not a url", seventeen), std::string(kPortalInvalidUrl)},
      {entry("ftp://p.example"), std::string(kPortalScheme)},
      {entry("blob:https://p.example/x"), std::string(kPortalScheme)},
      {entry("file:///tmp/x"), std::string(kPortalScheme)},
      {entry("https://u:p@p.example"), std::string(kPortalCredentials)},
      {entry("https://p.example", {"https://u@q.example"}), std::string(kPortalCredentials)},
      {entry("http://192.168.1.20:8080"), "ok"},
      {entry("http://172.31.0.5"), "ok"},
      {entry("http://10.1.2.3"), "ok"},
      {entry("http://127.0.0.1"), "ok"},
      {entry("http://LOCALHOST"), "ok"},
      {entry("http://[::1]:9000"), "ok"},
      {entry("http://0x7f.1"), "ok"},
      {entry("http://172.32.0.5"), std::string(kPortalPlainHttp)},
      {entry("http://169.254.1.1"), std::string(kPortalPlainHttp)},
      {entry("http://8.8.8.8"), std::string(kPortalPlainHttp)},
      {entry("http://portal.example"), std::string(kPortalPlainHttp)},
      {entry("http://localhost."), std::string(kPortalPlainHttp)},
      {entry("https://8.8.8.8"), "ok"},
      {entry("https://p.example", sixteen), "ok"},
      {entry("https://p.example", seventeen), std::string(kPortalTooManyOrigins)},
      {entry("https://p.example", {"https://q.example/"}), "ok"},
      {entry("https://p.example", {"https://q.example/path"}), std::string(kPortalOriginPath)},
      {entry("https://p.example", {"https://q.example?"}), std::string(kPortalOriginPath)},
      {entry("https://p.example", {"https://q.example#"}), std::string(kPortalOriginPath)},
      {entry("https://p.example", {"::"}), std::string(kPortalInvalidOrigin)},
      {entry("https://p.example", {"https://q.example/a", "ftp://r.example"}), std::string(kPortalOriginPath)},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_error(c.entry), c.want) << c.entry.url;
}

TEST(PortalPolicy, OriginSet) {
  // The address has outer blanks, capitals and the default port, so each must be normalized away
  // before origins can be compared as text.
  auto p = resolve_portal_policy(entry(" https://Portal.Example:443/app ", {"https://q.example:443", "https://q.example:8443",
                                                                            "https://portal.example"}));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(origin_text(p->url), "https://portal.example");
  // Four origins go in, the address's own and three extra, and three remain: the own origin is
  // added and folds with its copy in the list, :443 is dropped as the https default, and :8443
  // stays.
  EXPECT_EQ(p->allowed_origins, (OriginSet{"https://portal.example", "https://q.example", "https://q.example:8443"}));
  EXPECT_EQ(origin_text(resolve_portal_policy(entry("http://127.0.0.1:8080/x"))->url), "http://127.0.0.1:8080");
}

TEST(PortalPolicy, PrivateOrLoopbackHosts) {
  // Takes a bare host, with IPv6 in brackets. Case does not matter, and all of 127.x.x.x counts as
  // loopback, not just 127.0.0.1.
  for (const char* yes : {"localhost", "LocalHost", "10.0.0.1", "172.16.0.1", "192.168.0.1", "127.5.5.5", "[::1]",
                          "[fd00::1]", "[fe80::1]"})
    EXPECT_TRUE(is_private_or_loopback_host(yes)) << yes;
  for (const char* no : {"localhost.", "a.localhost", "0.0.0.0", "169.254.0.1", "100.64.0.1", "[::]",
                         "[::ffff:127.0.0.1]", "example.com", "11.0.0.1"})
    EXPECT_FALSE(is_private_or_loopback_host(no)) << no;
}

TEST(PortalWindowHooks, OriginRule) {
  // The set holds origins in normalized form, without a path or default port, which is why a URL
  // with :443 still matches.
  const OriginSet allowed{"https://portal.example", "http://127.0.0.1:8080"};
  struct Case {
    std::string url;
    bool ok;
  };
  // Scheme, host and port must all agree; path and query are free. Addresses without such an
  // origin, such as about:, data: and blob:null, never match.
  const Case cases[] = {
      {"https://portal.example/other/path?q=1", true},
      {"https://portal.example:443/", true},
      {"https://portal.example:444/", false},
      {"http://portal.example/", false},
      {"http://127.0.0.1:8080/file.pdf", true},
      {"http://127.0.0.1:8081/file.pdf", false},
      {"blob:https://portal.example/0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"blob:https://evil.example/0f8fad5b", false},
      {"blob:null/abc", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portal_origin_allowed(c.url, allowed), c.ok) << c.url;
    EXPECT_EQ(portal_navigation_filter(allowed, c.url) == fw::NavigationDecision::Allow, c.ok) << c.url;
    // A download is decided by the same rule as a navigation, at the moment it is requested.
    EXPECT_EQ(portal_download_filter(allowed, {fw::DownloadEvent::Kind::Requested, c.url, std::nullopt, false}), c.ok);
    // The finished event is answered with true whatever the address, even for one that would have
    // been refused as a request.
    EXPECT_TRUE(portal_download_filter(allowed, {fw::DownloadEvent::Kind::Finished, c.url, std::nullopt, true}));
  }
  // Refused although the address belongs to an allowed origin: new windows do not depend on the
  // set.
  EXPECT_EQ(portal_new_window_handler("https://portal.example/"), fw::NewWindowDecision::Deny);
}

TEST(PortalEntry, Decoding) {
  struct Case {
    std::string json;
    bool ok;
  };
  // An object may carry unknown keys and may leave out allowed_origins, but not set it to null.
  // The array form takes exactly five values, in field order. The version must be written as an
  // integer from 0 to 65535, so 1.0, -1 and 65536 all fail.
  const Case cases[] = {
      {R"({"schema_version":1,"kind":"web","url":"https://p","auth_mode":"external","extra":true})", true},
      {R"({"schema_version":1,"kind":"web","url":"https://p","allowed_origins":["https://q"],"auth_mode":"external"})", true},
      {R"([1,"web","https://p",["https://q"],"external"])", true},
      {R"([1,"web","https://p",["https://q"],"external",1])", false},
      {R"([1,"web","https://p"])", false},
      {R"({"schema_version":1.0,"kind":"web","url":"https://p","auth_mode":"external"})", false},
      {R"({"schema_version":-1,"kind":"web","url":"https://p","auth_mode":"external"})", false},
      {R"({"schema_version":65536,"kind":"web","url":"https://p","auth_mode":"external"})", false},
      {R"({"schema_version":1,"kind":"web","url":"https://p","allowed_origins":null,"auth_mode":"external"})", false},
      {R"({"schema_version":1,"kind":"web","url":"https://p"})", false},
      {R"("https://p")", false},
  };
  for (const auto& c : cases) {
    auto node = json::parse(c.json);
    // Every row has to be valid JSON, so that a false can only come from the decoder.
    ASSERT_TRUE(node) << c.json;
    EXPECT_EQ(decode_contract_portal_entry(*node).has_value(), c.ok) << c.json;
  }
  auto node = json::parse(R"({"schema_version":1,"kind":"web","url":"https://p"})");
  // Only part of the message is compared: it must name the field that is absent.
  EXPECT_NE(decode_contract_portal_entry(*node).error().find("missing field `auth_mode`"), std::string::npos);
  node = json::parse(R"("x")");
  // A value that is neither object nor array is answered with the name of the expected type
  // instead of a field.
  EXPECT_NE(decode_contract_portal_entry(*node).error().find("struct ContractPortalEntry"), std::string::npos);
}

}  // namespace
}  // namespace kel::exports
