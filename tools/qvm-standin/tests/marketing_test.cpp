// The Marketing center's fixture records and the export-all archive.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "page/marketing.hpp"
#include "routes.hpp"
#include "standin_process.hpp"

namespace standin {
namespace {

// Dates go in as a day, "2026-03-14", and the goals come out with the month alone, "2026-03";
// records of other kinds are not held to a month here.
TEST(MarketingFixture, HistoryHoldsRepeatedIdsAndAnArchivedRecordInTheGivenMonth) {
  kel::json::Json records = page::marketing_fixture_records("2026-03-14");
  std::map<std::string, int> seen;
  bool archived = false;
  for (const auto& record : records) {
    // Fatal on purpose: the next line reads the id of a const record, which needs the key to be
    // there.
    ASSERT_TRUE(record.contains("id") && record.contains("kind"));
    // A new id starts at zero in the map, so an id the fixture lacks would be reported below as 0
    // instead of 2.
    seen[record["id"].get<std::string>()] += 1;
    archived = archived || record.value("archived", false);
    if (record.value("kind", "") == "goal") {
      EXPECT_EQ(record.value("month", ""), "2026-03");
    }
  }
  EXPECT_EQ(seen["goal-views"], 2);
  EXPECT_TRUE(archived);
  // The month before January is December of the year before.
  bool december = false;
  for (const auto& record : page::marketing_fixture_records("2026-01-05")) {
    december = december || record.value("month", "") == "2025-12";
  }
  EXPECT_TRUE(december);
}

TEST(MarketingFixture, ZipArchiveReadsBackEntryByEntry) {
  // The second content needs its explicit length of 6: built from the bare literal, the string
  // would stop at the NUL after PNG and hold 4 bytes. It proves that contents are stored by
  // length, and its name that names outside ASCII survive.
  const std::vector<std::pair<std::string, std::string>> files = {{"a.md", "# 标题\n"}, {"海报.png", std::string("\x89PNG\0x", 6)}};
  std::string zip = page::zip_archive(files);
  // The reader converts names to the process locale; the page's unzip tools read UTF-8.
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  // The earlier name had to be copied into a string before this call, because setlocale may reuse
  // the buffer its pointer refers to.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // archive_read_free returns an int, hence the deleter's type. The owner frees the reader even
  // when an ASSERT leaves the test early.
  std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(reader.get());
  // libarchive reads straight out of this buffer, so the zip string has to outlive the reader; it
  // is declared first and therefore destroyed last.
  ASSERT_EQ(archive_read_open_memory(reader.get(), zip.data(), zip.size()), ARCHIVE_OK);
  std::vector<std::pair<std::string, std::string>> back;
  archive_entry* entry = nullptr;
  // A name outside the process locale's charset reads with a warning, not an error.
  for (int r = archive_read_next_header(reader.get(), &entry); r == ARCHIVE_OK || r == ARCHIVE_WARN;
       r = archive_read_next_header(reader.get(), &entry)) {
    std::string content;
    char buffer[4096];
    // Signed, because the read answers a positive count for a block, 0 at the end of the entry and
    // a negative value for an error.
    la_ssize_t got = 0;
    while ((got = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
    // The loop above ends on 0 and on an error alike; this tells the two apart.
    ASSERT_EQ(got, 0) << archive_error_string(reader.get());
    // Null when the name cannot be given as UTF-8. It is stored as an empty name, so the
    // comparison fails instead of a string being built from null.
    const char* name = archive_entry_pathname_utf8(entry);
    back.emplace_back(name ? name : "", content);
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  // Compares the number of entries, their order, names and bytes in one go.
  EXPECT_EQ(back, files);
}

TEST(MarketingRoutes, SessionArtifactsAndPlanEventsAreRouted) {
  using O = RouteMatch::Outcome;
  // These checks ask the route table directly and need no running service. The last two expect
  // BadParameter, an outcome of its own, for a path whose variable part is refused.
  EXPECT_EQ(match_route(routes(), "GET", "/v1/sessions/mk-spring-launch/artifacts/export-all").outcome, O::Found);
  EXPECT_EQ(match_route(routes(), "POST", "/v1/marketing/operations").outcome, O::Found);
  EXPECT_EQ(match_route(routes(), "GET", "/v1/vivazud/plans/not-a-receipt/events").outcome, O::BadParameter);
  EXPECT_EQ(match_route(routes(), "GET", "/v1/marketing/references/a.b").outcome, O::BadParameter);
}

// What the desktop hands over of a platform is what the page reads back.
class MarketingHandOver : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test talks to a service that
  // never came up.
  void SetUp() override { ASSERT_TRUE(service_.start_ready()) << service_.process->err(); }

  // Checks the status as well, so a post whose result a test ignores still has to succeed. Parsing
  // runs with exceptions off: a broken body fails the later expectations rather than throwing.
  kel::json::Json post(const kel::json::Json& body) {
    auto answer = standin_test::send(service_.port, "POST", "/v1/marketing/analytics", body.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return kel::json::Json::parse(answer.body, nullptr, false);
  }
  // The query is appended as it stands and must bring its own question mark, as in "?history=1".
  kel::json::Json analytics(const std::string& query = "") {
    return kel::json::Json::parse(standin_test::get(service_.port, "/v1/marketing/analytics" + query).body, nullptr, false);
  }
  // The views travel as a line of page text, not as a number; the service has to read
  // metrics.views out of it. The period is the first and last day joined by 至, both days included.
  static kel::json::Json period(const std::string& first, const std::string& last, int views) {
    return {{"name", "岚禾电视台"}, {"period", first + " 至 " + last}, {"snapshot", {{"text", "观看数: " + std::to_string(views)}}}};
  }
  // One capture of a refresh, as the desktop posts it.
  static kel::json::Json single(const std::string& first, const std::string& last, int views) {
    kel::json::Json body = period(first, last, views);
    body["action"] = "capture";
    body["platform"] = "douyin";
    return body;
  }
  // The douyin captures of the analytics answer, by period.
  static std::map<int, kel::json::Json> douyin(const kel::json::Json& answer) {
    // Keyed by the length of the period in days. A second capture of one length fails the test and
    // the first is kept.
    std::map<int, kel::json::Json> out;
    for (const auto& c : answer["captures"]) {
      if (c["platform"] == "douyin") {
        EXPECT_TRUE(out.emplace(c["days"].get<int>(), c).second) << "two captures of one period";
      }
    }
    return out;
  }
  // An unlisted platform is a failure of its own, so an expected false cannot pass merely because
  // the platform is absent.
  static bool connected(const kel::json::Json& answer, const std::string& platform) {
    for (const auto& p : answer["platforms"])
      if (p["platform"] == platform) return p["connected"].get<bool>();
    ADD_FAILURE() << "no platform " << platform;
    return false;
  }

  // An ordinary member: gtest builds a new fixture for each test, so each starts its own service
  // and captures do not carry over.
  standin_test::Service service_;
};

TEST_F(MarketingHandOver, TheFiguresOfARefreshAreReadBackInPlaceOfTheHeldOnes) {
  // Both periods end on 2026-12-14. From December 8 that makes 7 days; from November 15 it is 16
  // days of November and 14 of December, 30 in all. Those lengths are the keys read below.
  post({{"action", "capture-periods"}, {"platform", "douyin"},
        {"captures", kel::json::Json::array({period("2026-12-08", "2026-12-14", 123), period("2026-11-15", "2026-12-14", 4567)})}});
  auto captures = douyin(analytics());
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_EQ(captures[7]["metrics"]["views"], 123);
  EXPECT_EQ(captures[30]["metrics"]["views"], 4567);
  EXPECT_EQ(captures[7]["last_day"], "2026-12-14");
  // Named for the account it belongs to, whatever name the platform's page gave.
  EXPECT_EQ(captures[7]["account_id"], "douyin");
  // A later single capture replaces its period only; the history keeps every capture.
  post(single("2026-12-09", "2026-12-15", 150));
  captures = douyin(analytics());
  // December 9 to 15 is again 7 days, so this capture takes the place of the 123 while the 30-day
  // one stays.
  EXPECT_EQ(captures[7]["metrics"]["views"], 150);
  EXPECT_EQ(captures[30]["metrics"]["views"], 4567);
  int kept = 0;
  const auto history = analytics("?history=1");
  // ISO dates sort as text, so a string comparison is enough. The two captures ending on the 14th
  // and the one ending on the 15th make 3; an entry without a last_day counts as empty and falls
  // out.
  for (const auto& c : history["history"]) kept += c.value("last_day", std::string()) >= std::string("2026-12-14") ? 1 : 0;
  EXPECT_EQ(kept, 3);
}

TEST_F(MarketingHandOver, ASignOutIsReadBackUntilTheNextRefresh) {
  // The starting state has to be connected, or the false after the sign-out would prove nothing.
  ASSERT_TRUE(connected(analytics(), "douyin"));
  // Closing a platform's view is no sign-out.
  post({{"action", "disconnect"}, {"platform", "douyin"}});
  ASSERT_TRUE(connected(analytics(), "douyin"));
  post({{"action", "sign-out"}, {"platform", "douyin"}});
  auto answer = analytics();
  EXPECT_FALSE(connected(answer, "douyin"));
  EXPECT_EQ(answer["signOutStates"]["douyin"], "signed_out");
  // The sign-out names one platform, and the others keep their connection.
  EXPECT_TRUE(connected(answer, "xiaohongshu"));
  // A capture is what signs the platform in again; the state then reads signed_in rather than
  // disappearing.
  post(single("2026-12-09", "2026-12-15", 150));
  answer = analytics();
  EXPECT_TRUE(connected(answer, "douyin"));
  EXPECT_EQ(answer["signOutStates"]["douyin"], "signed_in");
}

// Each account keeps its own records and captures: what one saves or refreshes never shows for
// another signed in after it.
TEST_F(MarketingHandOver, EachAccountKeepsItsOwnRecordsAndCaptures) {
  using standin_test::http;
  using standin_test::Request;
  // Sends as a named account, which post() and analytics() have no argument for. The account goes
  // into its header percent-encoded: a%40lanhe stands for a@lanhe.
  const auto as = [&](const std::string& user, const std::string& method, const std::string& path, const std::string& body) {
    auto answer = http(Request{.port = service_.port, .path = path, .method = method,
                               .headers = {std::string("X-Kelvanto-Token: ") + standin_test::kToken, "Content-Type: application/json",
                                           "X-Kelvanto-User: " + user},
                               .body = body});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return kel::json::Json::parse(answer.body, nullptr, false);
  };
  const auto holds = [](const kel::json::Json& answer, const std::string& id) {
    for (const auto& r : answer["records"])
      if (r.value("id", std::string()) == id) return true;
    return false;
  };
  as("a%40lanhe", "POST", "/v1/marketing/operations", R"({"changes":[{"id":"goal-a","kind":"goal","title":"A"}],"proposal":null})");
  as("a%40lanhe", "POST", "/v1/marketing/analytics", single("2026-12-09", "2026-12-15", 150).dump());
  EXPECT_TRUE(holds(as("a%40lanhe", "GET", "/v1/marketing/operations", ""), "goal-a"));
  // Same process and same path as the line before; the account header is all that differs.
  EXPECT_FALSE(holds(as("b%40lanhe", "GET", "/v1/marketing/operations", ""), "goal-a"));
  EXPECT_EQ(douyin(as("a%40lanhe", "GET", "/v1/marketing/analytics", ""))[7]["metrics"]["views"], 150);
  // Expects a difference, not a given number, because what the second account holds of its own
  // does not matter here.
  EXPECT_NE(douyin(as("b%40lanhe", "GET", "/v1/marketing/analytics", ""))[7]["metrics"]["views"], 150);
}

}  // namespace
}  // namespace standin
