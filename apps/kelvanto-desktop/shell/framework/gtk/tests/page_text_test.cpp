#include <gtest/gtest.h>

#include "gtk_app.hpp"

namespace {

using namespace kel::fw::gtk;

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
