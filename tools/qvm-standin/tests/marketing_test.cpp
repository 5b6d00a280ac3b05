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

namespace standin {
namespace {

TEST(MarketingFixture, HistoryHoldsRepeatedIdsAndAnArchivedRecordInTheGivenMonth) {
  kel::json::Json records = page::marketing_fixture_records("2026-03-14");
  std::map<std::string, int> seen;
  bool archived = false;
  for (const auto& record : records) {
    ASSERT_TRUE(record.contains("id") && record.contains("kind"));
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
  const std::vector<std::pair<std::string, std::string>> files = {{"a.md", "# 标题\n"}, {"海报.png", std::string("\x89PNG\0x", 6)}};
  std::string zip = page::zip_archive(files);
  // The reader converts names to the process locale; the page's unzip tools read UTF-8.
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(reader.get());
  ASSERT_EQ(archive_read_open_memory(reader.get(), zip.data(), zip.size()), ARCHIVE_OK);
  std::vector<std::pair<std::string, std::string>> back;
  archive_entry* entry = nullptr;
  // A name outside the process locale's charset reads with a warning, not an error.
  for (int r = archive_read_next_header(reader.get(), &entry); r == ARCHIVE_OK || r == ARCHIVE_WARN;
       r = archive_read_next_header(reader.get(), &entry)) {
    std::string content;
    char buffer[4096];
    la_ssize_t got = 0;
    while ((got = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
    ASSERT_EQ(got, 0) << archive_error_string(reader.get());
    const char* name = archive_entry_pathname_utf8(entry);
    back.emplace_back(name ? name : "", content);
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  EXPECT_EQ(back, files);
}

TEST(MarketingRoutes, SessionArtifactsAndPlanEventsAreRouted) {
  using O = RouteMatch::Outcome;
  EXPECT_EQ(match_route(routes(), "GET", "/v1/sessions/mk-spring-launch/artifacts/export-all").outcome, O::Found);
  EXPECT_EQ(match_route(routes(), "POST", "/v1/marketing/operations").outcome, O::Found);
  EXPECT_EQ(match_route(routes(), "GET", "/v1/vivazud/plans/not-a-receipt/events").outcome, O::BadParameter);
  EXPECT_EQ(match_route(routes(), "GET", "/v1/marketing/references/a.b").outcome, O::BadParameter);
}

}  // namespace
}  // namespace standin
