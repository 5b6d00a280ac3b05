#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "page_region.hpp"

namespace {

using namespace kel::fw::gtk;

// A region as the carrier makes it, with its own writable mapping standing for the carrier's.
struct Carrier {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint8_t* map = nullptr;
  explicit Carrier(std::uint64_t length = kPageRegionSize, unsigned seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL)
      : size(length) {
    fd = memfd_create("region-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, off_t(size)), 0);
    if (seals) {
      EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
    }
    map = static_cast<std::uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  }
  ~Carrier() {
    munmap(map, size);
    close(fd);
  }
  int share() { return dup(fd); }
  void put(std::uint64_t lease, const std::string& bytes) {
    std::uint64_t length = bytes.size();
    std::memcpy(map + kPageRegionHeader, bytes.data(), bytes.size());
    std::memcpy(map, &lease, sizeof lease);
    std::memcpy(map + sizeof lease, &length, sizeof length);
  }
};

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(refused)");
}

TEST(PageRegion, OnlyASealedRegionOfTheAgreedSizeIsMapped) {
  Carrier unsealed(kPageRegionSize, 0), small(4096), good;
  PageRegion region;
  EXPECT_FALSE(region.adopt(unsealed.share()));
  EXPECT_FALSE(region.adopt(small.share()));
  EXPECT_FALSE(region.mapped());
  EXPECT_TRUE(region.adopt(good.share()));
  // Nothing was put yet: no lease to name.
  EXPECT_EQ(text(region.take(kPageRegionHeader, 0, 0)), "(refused)");
}

TEST(PageRegion, GivesTheCurrentLeaseOnceAndRefusesForgedOrStaleNames) {
  Carrier carrier;
  PageRegion region;
  ASSERT_TRUE(region.adopt(carrier.share()));
  carrier.put(1, "first slice");
  EXPECT_EQ(text(region.take(kPageRegionHeader, 11, 1)), "first slice");
  // Read once: the same name again is stale.
  EXPECT_EQ(text(region.take(kPageRegionHeader, 11, 1)), "(refused)");
  carrier.put(2, "second");
  struct Case {
    std::uint64_t offset, length, lease;
  } forged[] = {
      {kPageRegionHeader, 6, 1},                  // an older lease
      {kPageRegionHeader, 6, 3},                  // a lease the carrier never gave
      {kPageRegionHeader, 7, 2},                  // more than was put
      {0, 6, 2},                                  // the header itself
      {kPageRegionSize - 3, 6, 2},                // past the end
      {kPageRegionHeader, 6, 0},
  };
  for (const auto& c : forged) {
    EXPECT_EQ(text(region.take(c.offset, c.length, c.lease)), "(refused)") << c.offset << " " << c.length << " " << c.lease;
  }
  EXPECT_EQ(text(region.take(kPageRegionHeader, 6, 2)), "second");
  // A new carrier (a new web process) starts its leases again.
  Carrier again;
  ASSERT_TRUE(region.adopt(again.share()));
  again.put(1, "anew");
  EXPECT_EQ(text(region.take(kPageRegionHeader, 4, 1)), "anew");
}

// The region's memory is what is written to it: a call's bytes, taken over several steps,
// arrive whole, and their pages past the kept start are given back (the carrier then reads
// zeros there). The kept start still holds them: the next call writes over the same pages.
TEST(PageRegion, BytesLargerThanAStepArriveWholeAndTheirPagesPastTheKeptStartAreGivenBack) {
  Carrier carrier;
  PageRegion region;
  ASSERT_TRUE(region.adopt(carrier.share()));
  std::string bytes(2 * kPageRegionStep + 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + (i >> 12)) & 255);
  carrier.put(1, bytes);
  auto taken = region.take(kPageRegionHeader, bytes.size(), 1);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(text(taken) == bytes);
  const std::uint8_t* start = carrier.map + kPageRegionHeader;
  const std::size_t kept = kPageRegionKept - kPageRegionHeader;
  EXPECT_TRUE(std::equal(start, start + kept, bytes.data(), bytes.data() + kept, [](std::uint8_t a, char b) {
    return a == static_cast<std::uint8_t>(b);
  }));
  EXPECT_TRUE(std::all_of(start + kept, start + bytes.size(), [](std::uint8_t b) { return b == 0; }));
}

// A call's bytes are claimed on the main loop and copied on another thread, perhaps after a new
// web process shared a new region: the claim still reads the region it named, once.
TEST(PageRegion, AClaimOutlivesTheRegionBeingReplaced) {
  auto first = std::make_unique<Carrier>();
  PageRegion region;
  ASSERT_TRUE(region.adopt(first->share()));
  first->put(1, "claimed before the new region");
  auto claim = region.claim(kPageRegionHeader, 29, 1);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->length(), 29U);
  EXPECT_FALSE(region.claim(kPageRegionHeader, 29, 1));  // named once
  Carrier second;
  ASSERT_TRUE(region.adopt(second.share()));
  first.reset();  // the carrier's side of the old region is gone too
  auto bytes = claim->copy();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "claimed before the new region");
}

// The carrier's side over a new document, as the carrier goes: when a call of the old document
// still owns the region, the region is left to it and the new document shares its own.
struct Reloaded {
  CarrierRegion carrier;
  PageRegion program;
  std::optional<CarrierRegion::Slice> held;
  int fresh = -1;  // the new document's region, not yet taken by the program

  explicit Reloaded(const std::string& in_flight) {
    EXPECT_TRUE(program.adopt(carrier.create()));
    if (!in_flight.empty()) held = carrier.put(in_flight.data(), in_flight.size());
    if (carrier.leave()) fresh = carrier.create();
  }
  ~Reloaded() {
    if (fresh >= 0) close(fresh);
  }
  void share_fresh() {
    if (fresh >= 0) {
      EXPECT_TRUE(program.adopt(std::exchange(fresh, -1)));
    }
  }
};

std::string text_of(PageRegion& program, const std::optional<CarrierRegion::Slice>& slice) {
  return slice ? text(program.take(slice->offset, slice->length, slice->lease)) : std::string("(not put)");
}

TEST(CarrierRegion, OneCallAtATimeOwnsTheRegion) {
  CarrierRegion carrier;
  EXPECT_FALSE(carrier.put("early", 5));  // nothing made yet
  PageRegion program;
  ASSERT_TRUE(program.adopt(carrier.create()));
  auto first = carrier.put("first", 5);
  ASSERT_TRUE(first);
  EXPECT_FALSE(carrier.put("second", 6));
  EXPECT_EQ(text_of(program, first), "first");
  EXPECT_TRUE(carrier.release(first->lease));
  auto second = carrier.put("second", 6);
  ASSERT_TRUE(second);
  // The first call's answer comes after its bytes were copied out and the second call took the
  // region: the region stays the second's.
  EXPECT_FALSE(carrier.release(first->lease));
  EXPECT_TRUE(carrier.busy());
  EXPECT_FALSE(carrier.put("third", 5));
  EXPECT_EQ(text_of(program, second), "second");
  std::string too_long(1, 'x');
  EXPECT_TRUE(carrier.release(second->lease));
  EXPECT_FALSE(carrier.release(second->lease));
  EXPECT_FALSE(carrier.put(too_long.data(), kPageRegionSize - kPageRegionHeader + 1));
}

// The program tells the carrier a call's bytes are out only while the claim's region is the
// view's: a new web process counts its leases afresh, and the same number names another call.
TEST(PageRegion, AClaimIsHeldOnlyByTheRegionItCameFrom) {
  CarrierRegion first, second;
  PageRegion program;
  ASSERT_TRUE(program.adopt(first.create()));
  auto slice = first.put("old", 3);
  ASSERT_TRUE(slice);
  auto claim = program.claim(slice->offset, slice->length, slice->lease);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->lease(), slice->lease);
  EXPECT_TRUE(program.holds(*claim));
  ASSERT_TRUE(program.adopt(second.create()));
  EXPECT_FALSE(program.holds(*claim));
  EXPECT_EQ(text(claim->copy()), "old");
  // The second carrier's process ends: its region goes with it, and its claims are its own.
  auto other = second.put("new", 3);
  ASSERT_TRUE(other);
  auto kept = program.claim(other->offset, other->length, other->lease);
  ASSERT_TRUE(kept);
  program.forget();
  EXPECT_FALSE(program.mapped());
  EXPECT_FALSE(program.holds(*kept));
  EXPECT_EQ(text(kept->copy()), "new");
}

// The program may still be copying the old call's bytes, or not have read the call yet, when
// the new document puts its own: neither sees the other's bytes.
TEST(CarrierRegion, ANewDocumentLeavesTheRegionToTheCallStillOwningIt) {
  std::string old_bytes(2 * kPageRegionStep + 99, 'o');
  std::string new_bytes(kPageRegionStep + 7, 'n');
  Reloaded page(old_bytes);
  ASSERT_TRUE(page.held);
  auto fresh = page.carrier.put(new_bytes.data(), new_bytes.size());
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->lease, page.held->lease);
  EXPECT_TRUE(text_of(page.program, page.held) == old_bytes);
  page.share_fresh();
  EXPECT_TRUE(text_of(page.program, fresh) == new_bytes);
}

// Large calls are copied in and out in blocks, with helpers finding the memory ahead.
TEST(CarrierRegion, CallsOfEverySizeArriveWhole) {
  CarrierRegion carrier;
  PageRegion program;
  ASSERT_TRUE(program.adopt(carrier.create()));
  for (std::uint64_t size : {std::uint64_t(0), std::uint64_t(1), PopulateAhead::kBlock, 2 * PopulateAhead::kBlock + 1,
                             5 * PopulateAhead::kBlock + 12345}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 13 + (i >> 20)) & 255);
    auto slice = carrier.put(bytes.data(), bytes.size());
    ASSERT_TRUE(slice);
    EXPECT_TRUE(text_of(program, slice) == bytes);
    carrier.release(slice->lease);
  }
}

// Blocks of the memory ahead of the writer are found by the helpers, and nothing past its end.
TEST(PopulateAhead, FindsTheMemoryAheadOfTheWriterAndNothingPastIt) {
  const std::uint64_t length = 6 * PopulateAhead::kBlock + 4096, beyond = 2 * PopulateAhead::kBlock;
  Carrier shared(length + beyond, 0);
  auto* priv = static_cast<std::uint8_t*>(mmap(nullptr, length + beyond, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(priv, MAP_FAILED);
  const auto page = std::uint64_t(sysconf(_SC_PAGESIZE));
  auto resident = [&](std::uint8_t* at, std::uint64_t size) {
    std::vector<unsigned char> pages(size / page);
    EXPECT_EQ(mincore(at, size, pages.data()), 0);
    return std::uint64_t(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; })) * page;
  };
  {
    advise_huge_pages(priv, length);
    PopulateAhead in_shared(shared.map, length);
    PopulateAhead in_private(priv, length);
    // No timing here: helpers on a busy machine only have to get there at all.
    for (int i = 0; i < 3000 && (resident(shared.map, length) < length || resident(priv, length) < length); ++i) usleep(10000);
  }
  EXPECT_EQ(resident(shared.map, length), length);
  EXPECT_EQ(resident(priv, length), length);
  EXPECT_EQ(resident(shared.map + length, beyond), 0U);
  // A huge page may reach past the end; nothing further.
  EXPECT_LE(resident(priv + length, beyond), std::uint64_t(2) << 20);
  EXPECT_TRUE(std::all_of(priv, priv + length + beyond, [](std::uint8_t b) { return b == 0; }));
  munmap(priv, length + beyond);
}

TEST(CarrierRegion, ANewDocumentKeepsARegionNoCallOwns) {
  Reloaded page("");
  EXPECT_EQ(page.fresh, -1);
  auto next = page.carrier.put("next document", 13);
  EXPECT_EQ(text_of(page.program, next), "next document");
}

}  // namespace
