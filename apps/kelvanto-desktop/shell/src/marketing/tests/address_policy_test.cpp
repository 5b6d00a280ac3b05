/*
 * Pins down which addresses a marketing view may load and where its report downloads are saved.
 * The tests go from plain addresses through the cleaning of domain entries to the captcha
 * exception and the download folder. Most share kDomains; where a rule depends on the domain list,
 * a test passes a list of its own. The download test works in a temporary folder and compares its
 * contents before and after the refusals.
 */
#include <gtest/gtest.h>

#include "kelvanto/testing/temp_dir.hpp"
#include "marketing/address_policy.hpp"

namespace kel::marketing {
namespace {

// Including douyin.com matters: it is what lets the captcha page through in the navigation test.
const std::vector<std::string> kDomains = {"jd.com", "douyin.com"};

// Hosts must equal a listed domain or end in a dot and that domain, so sz.jd.com passes and
// notjd.com does not. Port 443 is accepted as the https default, while user info, a trailing dot
// and other schemes are refused.
TEST(MarketingAddressPolicy, Table) {
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"about:blank", true},
      {"about:blank#top", false},
      {"about:blank?x", false},
      {"https://jd.com/", true},
      {"https://sz.jd.com/a?b#c", true},
      {"https://a.b.sz.jd.com/", true},
      {"https://JD.COM/", true},
      {"https://jd.com:443/", true},
      {"https://jd.com:8443/", false},
      {"http://jd.com/", false},
      {"https://user@jd.com/", false},
      {"https://:pw@jd.com/", false},
      {"https://notjd.com/", false},
      {"https://jd.com.evil.example/", false},
      {"https://jd.com./", false},
      {"https://xn--jd-xyz.com/", false},
      {"https://京东.com/", false},
      {"wss://jd.com/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(marketing_url_allowed(c.address, kDomains), c.allowed) << c.address;
  // An international domain entry works in its ASCII form only.
  const std::vector<std::string> idn = {"xn--fiq228c.com"};
  // The address's host is converted to ASCII before the comparison and the list entry is not, so
  // the same name written in Chinese characters in the list matches nothing.
  EXPECT_TRUE(marketing_url_allowed("https://shop.中文.com/", idn));
  EXPECT_FALSE(marketing_url_allowed("https://shop.中文.com/", std::vector<std::string>{"中文.com"}));
}

TEST(MarketingAddressPolicy, DomainEntriesNeverWidenToATopLevelDomain) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> entries = {
      {"jd.com", "jd.com"}, {"JD.Com", "jd.com"}, {"jd.com.", "jd.com"}, {"a.b.jd.com", "a.b.jd.com"},
      {"com.", std::nullopt}, {"com", std::nullopt}, {"", std::nullopt}, {".", std::nullopt},
      {".com", std::nullopt}, {"jd..com", std::nullopt}, {"jd.com..", std::nullopt},
  };
  // One trailing dot is dropped and letters are lowered. An entry needs at least two non-empty
  // labels, so "com." and "jd..com" give nothing.
  for (const auto& [entry, kept] : entries) EXPECT_EQ(normalize_marketing_domain(entry), kept) << entry;
  // The view's policy is built from what was kept: "com." allows no ".com." host.
  std::vector<std::string> domains;
  // Leaves just "jd.com" in the list: "com." is dropped and "JD.com." is normalized.
  for (const char* entry : {"com.", "JD.com."})
    if (auto d = normalize_marketing_domain(entry)) domains.push_back(*d);
  EXPECT_FALSE(marketing_url_allowed("https://evil.com./login", domains));
  EXPECT_FALSE(marketing_url_allowed("https://evil.com/login", domains));
  EXPECT_TRUE(marketing_url_allowed("https://sz.jd.com/login", domains));
}

// The captcha host is outside kDomains, so plain domain matching would refuse it. The exception
// depends on the connection's domains, the exact path and the default port; v3 or port 444 loses
// it.
TEST(MarketingAddressPolicy, CaptchaPageOnlyForDouyinConnections) {
  const char* captcha = "https://rmc.bytedance.com/verifycenter/captcha/v2?from=x";
  EXPECT_TRUE(marketing_navigation_allowed(captcha, kDomains));
  EXPECT_FALSE(marketing_navigation_allowed(captcha, std::vector<std::string>{"jd.com"}));
  EXPECT_FALSE(marketing_navigation_allowed("https://rmc.bytedance.com/verifycenter/captcha/v3", kDomains));
  EXPECT_FALSE(marketing_navigation_allowed("https://rmc.bytedance.com:444/verifycenter/captcha/v2", kDomains));
}

TEST(MarketingAddressPolicy, ReportDownloadsLandInAFreshFolder) {
  testing::TempDir dir;
  const auto proposed = dir.path() / "Report.XLSX";
  auto saved = marketing_download_destination("https://sz.jd.com/export", proposed, kDomains);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->filename(), "Report.XLSX");
  EXPECT_EQ(saved->parent_path().parent_path(), dir.path());
  EXPECT_TRUE(saved->parent_path().filename().string().starts_with("Kelvanto-report-"));
  // The prefix has 16 characters, which leaves 36 for the part that differs between downloads.
  EXPECT_EQ(saved->parent_path().filename().string().size(), 16u + 36u);
  EXPECT_TRUE(std::filesystem::is_directory(saved->parent_path()));
  auto second = marketing_download_destination("https://sz.jd.com/export", proposed, kDomains);
  ASSERT_TRUE(second);
  // The same proposed name twice gives two folders, so the second report cannot overwrite the
  // first.
  EXPECT_NE(second->parent_path(), saved->parent_path());

  // A blob address is judged by the https address inside it; the table below has one with an
  // unlisted host.
  EXPECT_TRUE(marketing_download_destination("blob:https://sz.jd.com/5f0c", dir.path() / "a.csv", kDomains));
  struct Case {
    const char* address;
    const char* name;
  } refused[] = {
      {"https://sz.jd.com/x", "a.xls"},         {"https://sz.jd.com/x", "a.exe"},
      {"https://sz.jd.com/x", "a.csv.exe"},     {"http://sz.jd.com/x", "a.csv"},
      {"data:text/csv,1", "a.csv"},             {"blob:https://evil.example/5f0c", "a.csv"},
      {"https://evil.example/x", "a.csv"},      {"https://sz.jd.com/x", "csv"},
  };
  // Counted after the accepted downloads, so the later comparison shows that a refusal creates no
  // folder or file.
  const auto before = std::distance(std::filesystem::directory_iterator(dir.path()), {});
  for (const auto& c : refused)
    EXPECT_FALSE(marketing_download_destination(c.address, dir.path() / c.name, kDomains)) << c.address << " " << c.name;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), before);
  // Without a proposed path there is no file name to check, and the download is refused.
  EXPECT_FALSE(marketing_download_destination("https://sz.jd.com/x", std::nullopt, kDomains));
}

}  // namespace
}  // namespace kel::marketing
