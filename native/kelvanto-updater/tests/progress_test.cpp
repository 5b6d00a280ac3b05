/*
 * Checks the progress that a download reports: a record adds up the bytes of each callback and
 * returns the current count, total and stage, which to_json turns into the payload. Full and
 * incremental downloads feed the same running count, so the order of calls on one record matters.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kelvanto/updater/progress.hpp"

namespace {

using kel::updater::DownloadStage;
using kel::updater::ProgressRecord;
using kel::updater::UpdateDownloadProgress;

TEST(UpdateProgress, PayloadForm) {
  EXPECT_EQ(kel::json::compact(kel::updater::to_json({})), R"({"downloaded":0,"total":null,"stage":"downloading"})");
  EXPECT_EQ(kel::json::compact(kel::updater::to_json({5, 9, DownloadStage::Verifying})),
            R"({"downloaded":5,"total":9,"stage":"verifying"})");
  EXPECT_EQ(kel::json::compact(kel::updater::to_json({9, 9, DownloadStage::Ready})),
            R"({"downloaded":9,"total":9,"stage":"ready"})");
}

TEST(UpdateProgress, FullDownloadCallbacks) {
  ProgressRecord record;
  EXPECT_EQ(record.chunk(100, std::nullopt), (UpdateDownloadProgress{100, std::nullopt, DownloadStage::Downloading}));
  EXPECT_EQ(record.chunk(0, 0), (UpdateDownloadProgress{0, 0, DownloadStage::Downloading}));  // reset
  EXPECT_EQ(record.chunk(10, 1000), (UpdateDownloadProgress{10, 1000, DownloadStage::Downloading}));
  // With no total given the known one stays, and the bytes are added: 10 + 15 = 25.
  EXPECT_EQ(record.chunk(15, std::nullopt), (UpdateDownloadProgress{25, 1000, DownloadStage::Downloading}));
  // Zero bytes reset the count only together with a total of zero; here the total changes and the
  // 25 bytes stay.
  EXPECT_EQ(record.chunk(0, 500), (UpdateDownloadProgress{25, 500, DownloadStage::Downloading}));
  EXPECT_EQ(record.finish(), (UpdateDownloadProgress{25, 500, DownloadStage::Verifying}));
}

TEST(UpdateProgress, IncrementalReports) {
  ProgressRecord record;
  EXPECT_EQ(record.incremental(0, 50000), (UpdateDownloadProgress{0, 50000, DownloadStage::Downloading}));
  EXPECT_EQ(record.incremental(20000, 50000), (UpdateDownloadProgress{20000, 50000, DownloadStage::Downloading}));
  // The first argument is the newly arrived bytes, not the position: 20,000 + 30,000 = 50,000.
  EXPECT_EQ(record.incremental(30000, 50000), (UpdateDownloadProgress{50000, 50000, DownloadStage::Downloading}));
}

TEST(UpdateProgress, DownloadedSaturates) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  ProgressRecord record;
  record.chunk(kMax - 1, std::nullopt);
  // Plain addition would wrap around to 3 and make the progress jump back.
  EXPECT_EQ(record.chunk(5, std::nullopt).downloaded, kMax);
  EXPECT_EQ(record.incremental(5, 1).downloaded, kMax);
}

}  // namespace
