/*
 * Checks which links and folders the open commands accept and what reaches the opener, which is a
 * fake that records its arguments. A link must pass external_url_allowed and a folder must be
 * absolute and exist before the opener is called. Refusals and launch failures have separate
 * texts, and the tests pin which one the page sees.
 */
#include "desktop/open_links.hpp"

#include <stdexcept>

#include "support.hpp"

using namespace kel;
using namespace kel::desktop;
using namespace kel::desktop::testing;

namespace {

class OpenLinksTest : public DesktopTest {
 protected:
  OpenLinksTest() { manage_fakes(app_); }
  fw::headless::HeadlessApp app_{guarded_builder()};
};

TEST(ExternalUrl, OnlyWebAndMailLinksWithoutCredentialsPass) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/", true},
      {"http://example.com/path?q=1#top", true},
      {"HTTPS://EXAMPLE.COM/Docs", true},
      {"https://例子.测试/页面", true},
      {"https://example.com/a%20b", true},
      {"https://:@example.com/", true},  // an empty credentials part is dropped by the parser
      {"http://127.0.0.1:8080/", true},
      {"http://[::1]/", true},
      {"mailto:someone@example.com", true},
      {"mailto:", true},
      {"MAILTO:a@b.c?subject=Hi", true},
      // spaces and control characters anywhere
      {"https://example.com/a b", false},
      {" https://example.com/", false},
      {"https://example.com/\n", false},
      {"https://exa\tmple.com/", false},
      {"https://example.com/\x7F", false},
      {"https://example.com/\x01", false},
      // credentials
      {"https://user@example.com/", false},
      {"https://user:pw@example.com/", false},
      {"https://:pw@example.com/", false},
      // other schemes, no scheme, no host
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/", false},
      {"ws://example.com/", false},
      {"mailto2:x@y", false},
      {"example.com", false},
      {"//example.com/", false},
      {"/relative/path", false},
      {"not a url", false},
      {"http://", false},
      {"http:///path", true},  // the parser takes "path" as the host, as browsers do
      {"https://exa mple.com/", false},
      {"https://[::1/", false},
      {"", false},
  };
  // Quoting the URL keeps control characters visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(external_url_allowed(c.url), c.allowed) << json::quote(c.url);
}

TEST_F(OpenLinksTest, AnAcceptedLinkIsOpenedExactlyAsSent) {
  for (const char* url : {"HTTPS://Example.COM/A/../B", "mailto:someone@example.com"}) {
    auto a = call(app_, "open_external_url", json::compact(json::Json{{"url", url}}));
    EXPECT_EQ(a.json, "null") << url;
    EXPECT_EQ(opener_->opened().back(), url);
  }
}

TEST_F(OpenLinksTest, ARefusedLinkIsNeverOpened) {
  for (const char* url : {"javascript:alert(1)", "https://u@example.com/", "https://example.com/x\n", "x"}) {
    auto a = call(app_, "open_external_url", json::compact(json::Json{{"url", url}}));
    EXPECT_EQ(a.json, json::quote(kOnlyWebAndMailLinks)) << url;
  }
  // One check after the loop covers all four links, as the fake keeps every call.
  EXPECT_TRUE(opener_->opened().empty());
  EXPECT_TRUE(is_invalid_argument(call(app_, "open_external_url", "{}"), "open_external_url", "url"));
  // An array holding a good link is still the wrong type, so it fails as an argument and does not
  // get the link rule's text.
  EXPECT_TRUE(is_invalid_argument(call(app_, "open_external_url", R"({"url":["https://x.org"]})"),
                                  "open_external_url", "url"));
}

TEST_F(OpenLinksTest, LaunchFailuresHaveTheirOwnSentences) {
  // The launcher's own text must not reach the page for a link; a fixed sentence replaces it.
  // Folders behave differently, as the last test shows.
  opener_->fail_with("xdg-open failed with exit status 3");
  auto a = call(app_, "open_external_url", R"({"url":"https://example.com/"})");
  EXPECT_EQ(a.json, json::quote(kCouldNotOpenBrowser));

  // A job that fails inside never completes normally.
  struct ThrowingOpener : platform::Opener {
    // Throws where the fake would return an error, to reach the separate sentence for a job that
    // did not complete.
    Status open(const std::string&) override { throw std::runtime_error("launcher crashed"); }
  } throwing;
  // Declared after the opener, so it is destroyed first, while the opener its job refers to still
  // exists.
  Runtime runtime(1, 1);
  auto status = open_external_url("https://example.com/", throwing, runtime);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kCouldNotLaunchBrowser);
}

TEST_F(OpenLinksTest, OnlyAnExistingFolderGivenAbsolutelyIsOpened) {
  fs::create_directories(state_.path() / "project one");
  write_text(state_.path() / "notes.txt", "x");
  const std::string folder = (state_.path() / "project one").string();
  auto a = call(app_, "open_project_directory", json::compact(json::Json{{"path", folder}}));
  EXPECT_EQ(a.json, "null");
  // The folder's name has a space, and the path must arrive as one unchanged string.
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{folder});

  // A link to a folder is followed.
  fs::create_directory_symlink(state_.path() / "project one", state_.path() / "link");
  EXPECT_EQ(call(app_, "open_project_directory", json::compact(json::Json{{"path", (state_.path() / "link").string()}})).json,
            "null");

  // The relative entry "." names an existing folder, so only the absolute-path rule refuses it.
  // "C:\Users" has no leading slash and is therefore a relative path on a POSIX system.
  const std::string refused[] = {
      (state_.path() / "notes.txt").string(),  // a file
      (state_.path() / "missing").string(),
      ".",  // relative, even though it resolves
      "project one",
      "",
      R"(C:\Users)",
  };
  for (const auto& path : refused) {
    auto r = call(app_, "open_project_directory", json::compact(json::Json{{"path", path}}));
    EXPECT_EQ(r.json, json::quote(kChooseExistingDirectory)) << path;
  }
  // The two are the direct folder and the link to it, so none of the refused paths reached the
  // opener.
  EXPECT_EQ(opener_->opened().size(), 2u);
}

// The test's own folder is valid, so the request gets as far as the launcher, and its text comes
// back unchanged as the rejection.
TEST_F(OpenLinksTest, AFailedFolderLaunchPassesTheLaunchersText) {
  opener_->fail_with("xdg-open failed with exit status 4");
  auto a = call(app_, "open_project_directory", json::compact(json::Json{{"path", state_.path().string()}}));
  EXPECT_EQ(a.json, json::quote("xdg-open failed with exit status 4"));
  EXPECT_TRUE(is_invalid_argument(call(app_, "open_project_directory", R"({"path":1})"), "open_project_directory",
                                  "path"));
}

}  // namespace
