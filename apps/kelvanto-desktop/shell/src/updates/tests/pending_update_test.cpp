/*
 * Drives PendingUpdate directly, without an app or a network, and checks its state after each
 * step. The calls under test share one object: begin_update_download hands out a guard that keeps
 * the downloading flag up, finish_update_download stores bytes, begin_update_install takes them
 * out, and clear drops them. Storing the bytes and ending the download are separate events, so the
 * tests use scopes to choose when the guard dies.
 */
#include <gtest/gtest.h>

#include "updates/pending_update.hpp"

namespace kel::updates {
namespace {

using Snapshot = PendingUpdate::Snapshot;

// A stand-in for a downloaded installer: only its size is looked at (the name is never a file).
InstallerBytes bytes_of(std::size_t n) { return InstallerBytes("/nonexistent/kelvanto-installer-" + std::to_string(n), n); }

// Takes a single snapshot, so the three values compared come from the same reading.
void expect_state(PendingUpdate& p, const std::optional<std::string>& version, bool downloading, bool discard) {
  auto s = p.snapshot();
  EXPECT_EQ(s.ready_version, version);
  EXPECT_EQ(s.downloading, downloading);
  EXPECT_EQ(s.discard, discard);
}

// Stores `version` as a finished download.
void store(PendingUpdate& p, const std::string& version, std::size_t size = 10) {
  // The guard lives in start until this helper returns, so the caller sees downloading false
  // again. A failed ASSERT leaves only the helper, not the calling test.
  auto start = p.begin_update_download(version);
  ASSERT_TRUE(start);
  ASSERT_TRUE(std::holds_alternative<PendingUpdate::DownloadGuard>(*start));
  ASSERT_TRUE(p.finish_update_download(version, bytes_of(size)).value());
}

TEST(PendingUpdate, DownloadIsSingleFlightAndEndsWithItsGuard) {
  PendingUpdate p;
  expect_state(p, std::nullopt, false, false);
  {
    auto first = p.begin_update_download("2.0.0");
    ASSERT_TRUE(first);
    expect_state(p, std::nullopt, true, false);
    // The running version is refused as well: single flight does not depend on which version is
    // asked for.
    EXPECT_EQ(p.begin_update_download("2.0.0").error(), kDownloadInProgressText);
    EXPECT_EQ(p.begin_update_install("2.0.0").error(), kStillDownloadingText);
    EXPECT_TRUE(p.finish_update_download("2.0.0", bytes_of(42)).value());
    // Storing the bytes makes the version ready, but downloading stays true while first still
    // holds the guard.
    expect_state(p, "2.0.0", true, false);
  }  // the guard is dropped: the download has ended
  expect_state(p, "2.0.0", false, false);
  EXPECT_EQ(p.snapshot().ready_bytes, 42u);
}

TEST(PendingUpdate, DownloadOfTheReadyVersionDoesNothing) {
  PendingUpdate p;
  store(p, "2.0.0");
  auto again = p.begin_update_download("2.0.0");
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<PendingUpdate::AlreadyDownloaded>(*again));
  expect_state(p, "2.0.0", false, false);

  // Another version starts a download; the stored one stays until the new one replaces it.
  {
    auto other = p.begin_update_download("2.1.0");
    ASSERT_TRUE(other);
    ASSERT_TRUE(std::holds_alternative<PendingUpdate::DownloadGuard>(*other));
    expect_state(p, "2.0.0", true, false);
    EXPECT_TRUE(p.finish_update_download("2.1.0", bytes_of(5)).value());
  }
  expect_state(p, "2.1.0", false, false);
}

TEST(PendingUpdate, ClearDuringADownloadDropsItsResult) {
  PendingUpdate p;
  store(p, "2.0.0");
  auto start = p.begin_update_download("2.1.0");
  ASSERT_TRUE(start);
  p.clear();
  // The guard is still alive, so clear cannot end the download. It empties the ready slot and sets
  // discard for the result still to come.
  expect_state(p, std::nullopt, true, true);
  // A dropped result is a value of false, not an error, and it uses up the discard mark.
  EXPECT_FALSE(p.finish_update_download("2.1.0", bytes_of(5)).value());
  expect_state(p, std::nullopt, true, false);
  // start stays in scope to the end of the test, so the guard is ended by hand here.
  std::get<PendingUpdate::DownloadGuard>(*start).end();
  expect_state(p, std::nullopt, false, false);
  // A later download is stored as usual.
  store(p, "2.1.0");
  expect_state(p, "2.1.0", false, false);
}

TEST(PendingUpdate, ClearWithoutADownload) {
  PendingUpdate p;
  p.clear();
  expect_state(p, std::nullopt, false, false);
  store(p, "2.0.0");
  p.clear();
  expect_state(p, std::nullopt, false, false);
}

TEST(PendingUpdate, InstallTakesTheReadyBytes) {
  PendingUpdate p;
  store(p, "2.0.0", 33);
  auto start = p.begin_update_install("2.0.0");
  ASSERT_TRUE(start);
  ASSERT_TRUE(std::holds_alternative<InstallerBytes>(*start));
  EXPECT_EQ(std::get<InstallerBytes>(*start).size(), 33u);
  expect_state(p, std::nullopt, false, false);
}

TEST(PendingUpdate, InstallForAnotherVersionDropsTheStoredBytes) {
  PendingUpdate p;
  store(p, "2.0.0");
  {
    auto start = p.begin_update_install("2.1.0");
    ASSERT_TRUE(start);
    ASSERT_TRUE(std::holds_alternative<PendingUpdate::DownloadGuard>(*start));
    // With 2.0.0 stored and 2.1.0 wanted, the install gets a guard to fetch under instead of
    // bytes, and the old bytes are already gone.
    expect_state(p, std::nullopt, true, false);
  }
  expect_state(p, std::nullopt, false, false);
}

TEST(PendingUpdate, InstallWhileDownloadingStillEmptiesReady) {
  PendingUpdate p;
  store(p, "2.0.0");
  auto running = p.begin_update_download("2.1.0");
  ASSERT_TRUE(running);
  // The refusal still costs the stored 2.0.0: ready is empty afterwards although no install began.
  EXPECT_EQ(p.begin_update_install("2.2.0").error(), kStillDownloadingText);
  expect_state(p, std::nullopt, true, false);
}

TEST(PendingUpdate, LeftOverDiscardIsClearedByTheNextStart) {
  PendingUpdate p;
  {
    auto failed = p.begin_update_download("2.0.0");
    p.clear();  // the download then fails: discard stays set
  }
  // Dropping the guard lowers downloading but leaves discard alone; only finish or the next start
  // resets it.
  expect_state(p, std::nullopt, false, true);
  // Held in a variable so that the guard, and with it downloading, lasts through the next check.
  auto next = p.begin_update_download("2.0.0");
  expect_state(p, std::nullopt, true, false);
}

}  // namespace
}  // namespace kel::updates
