#include <gtest/gtest.h>

#include "gtk_app.hpp"

namespace {

using namespace kel::fw::gtk;

TEST(PageText, OriginOfAUrl) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"kelvanto://localhost/index.html", "kelvanto://localhost"},
      {"kelvanto://localhost", "kelvanto://localhost"},
      {"kelvanto://LocalHost/a?b#c", "kelvanto://localhost"},
      {"https://example.com:8443/x", "https://example.com:8443"},
      {"http://127.0.0.1:3080/v1/health", "http://127.0.0.1:3080"},
      {"about:blank", ""},
      {"data:text/html,hi", ""},
      {"not a url", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(PageText, WindowUrlsArePathsOnTheAppSchemeUnlessAbsolute) {
  struct Case {
    const char* url;
    const char* resolved;
  } cases[] = {
      {"index.html", "kelvanto://localhost/index.html"},
      {"/index.html", "kelvanto://localhost/index.html"},
      {"", "kelvanto://localhost/"},
      {"https://portal.example.com/login", "https://portal.example.com/login"},
      {"about:blank", "about:blank"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_window_url(c.url), c.resolved) << c.url;
}

TEST(PageText, PreludeCarriesTheNonceAndLeavesTheTransport) {
  std::string prelude = bridge_prelude("0123abcd");
  EXPECT_NE(prelude.find("var n=\"0123abcd\""), std::string::npos);
  EXPECT_NE(prelude.find("__KELVANTO_IPC__"), std::string::npos);
  EXPECT_NE(prelude.find("messageHandlers.kelvanto"), std::string::npos);
}

}  // namespace
