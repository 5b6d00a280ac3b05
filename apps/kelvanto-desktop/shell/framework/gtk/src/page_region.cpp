#include "page_region.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

namespace kel::fw::gtk {

void advise_huge_pages(std::uint8_t* data, std::uint64_t length) {
  const auto huge = std::uintptr_t(2) << 20;
  auto from = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
  auto to = (reinterpret_cast<std::uintptr_t>(data) + length) & ~(huge - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

PopulateAhead::PopulateAhead(std::uint8_t* data, std::uint64_t length) : data_(data), length_(length) {
  if (length <= 2 * kBlock) return;
  // Three helpers find new memory about as fast as this machine gives it; more find it no faster.
  cpu_set_t usable;
  const int processors = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
  const auto wanted = unsigned(std::clamp(processors - 1, 1, 3));
  try {
    helpers_.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) helpers_.emplace_back([this] { run(); });
  } catch (const std::exception&) {
    // Fewer helpers (or none) only make the writer find more of the memory itself.
  }
}

PopulateAhead::~PopulateAhead() {
  stop_.store(true, std::memory_order_relaxed);
  for (auto& helper : helpers_) helper.join();
}

void PopulateAhead::run() {
  const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  while (!stop_.load(std::memory_order_relaxed)) {
    const std::uint64_t from = next_.fetch_add(kBlock, std::memory_order_relaxed);
    if (from >= length_) return;
    // The writer got there first: its own faults have paid for this block.
    if (from + kBlock <= written_.load(std::memory_order_relaxed)) continue;
    auto start = (reinterpret_cast<std::uintptr_t>(data_) + from) & ~(page - 1);
    auto end = reinterpret_cast<std::uintptr_t>(data_) + std::min(from + kBlock, length_);
    // A kernel without the advice leaves all of it to the writer.
    if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) != 0 && errno == EINVAL) return;
  }
}

namespace {
// The C library maps every allocation from this size on by itself, whatever it has learnt.
constexpr std::uint64_t kHugePagesFrom = std::uint64_t(32) << 20;
}  // namespace

RegionClaim::Mapping::~Mapping() {
  if (map) munmap(map, kPageRegionSize);
  if (fd >= 0) close(fd);
}

std::vector<std::uint8_t> RegionClaim::copy() const {
  std::vector<std::uint8_t> out;
  out.reserve(length_);
  // No helpers populating ahead here (see PopulateAhead): the window would wait on them. Only
  // buffers the allocator maps on their own get huge pages: below that size it may hand out its
  // heap, which would keep the advice for whatever it holds later.
  if (length_ >= kHugePagesFrom) advise_huge_pages(out.data(), length_);
  const std::uint8_t* map = mapping_->map;
  for (std::uint64_t at = offset_, end = offset_ + length_; at < end;) {
    const std::uint64_t step = std::min(kPageRegionStep, end - at);
    out.insert(out.end(), map + at, map + at + step);
    if (const std::uint64_t from = std::max(at, kPageRegionKept); from < at + step) {
      (void)fallocate(mapping_->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(from), off_t(at + step - from));
    }
    at += step;
  }
  return out;
}

PageRegion::~PageRegion() { release(); }

void PageRegion::release() {
  mapping_.reset();
  consumed_ = 0;
}

bool PageRegion::adopt(int fd) {
  struct stat st {};
  int seals = fcntl(fd, F_GET_SEALS);
  bool fit = seals >= 0 && (seals & F_SEAL_SHRINK) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
             std::uint64_t(st.st_size) == kPageRegionSize;
  void* map = fit ? mmap(nullptr, kPageRegionSize, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (map == MAP_FAILED) {
    close(fd);
    return false;
  }
  // A new carrier (a new web process) counts its leases afresh.
  release();
  auto mapping = std::make_shared<RegionClaim::Mapping>();
  mapping->map = static_cast<std::uint8_t*>(map);
  mapping->fd = fd;
  mapping_ = std::move(mapping);
  return true;
}

std::optional<RegionClaim> PageRegion::claim(std::uint64_t offset, std::uint64_t length, std::uint64_t lease) {
  if (!mapping_) return std::nullopt;
  std::uint64_t held_lease = 0, held_length = 0;
  std::memcpy(&held_lease, mapping_->map, sizeof held_lease);
  std::memcpy(&held_length, mapping_->map + sizeof held_lease, sizeof held_length);
  if (lease == 0 || lease != held_lease || lease <= consumed_ || length != held_length) return std::nullopt;
  if (offset < kPageRegionHeader || offset > kPageRegionSize || length > kPageRegionSize - offset) return std::nullopt;
  consumed_ = lease;
  return RegionClaim(mapping_, offset, length, lease);
}

std::optional<std::vector<std::uint8_t>> PageRegion::take(std::uint64_t offset, std::uint64_t length,
                                                          std::uint64_t lease) {
  auto claimed = claim(offset, length, lease);
  if (!claimed) return std::nullopt;
  return claimed->copy();
}

CarrierRegion::~CarrierRegion() { unmap(); }

void CarrierRegion::unmap() {
  if (map_) munmap(map_, kPageRegionSize);
  map_ = nullptr;
  busy_ = false;
}

int CarrierRegion::create() {
  unmap();
  int fd = memfd_create("kelvanto-slices", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  void* map = MAP_FAILED;
  if (ftruncate(fd, off_t(kPageRegionSize)) == 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
    map = mmap(nullptr, kPageRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (map == MAP_FAILED) {
    close(fd);
    return -1;
  }
  map_ = static_cast<std::uint8_t*>(map);
  return fd;
}

std::optional<CarrierRegion::Slice> CarrierRegion::put(const void* bytes, std::uint64_t length) {
  if (!map_ || busy_ || (!bytes && length) || length > kPageRegionSize - kPageRegionHeader) return std::nullopt;
  busy_ = true;
  Slice slice{kPageRegionHeader, length, ++lease_};
  if (length) {
    PopulateAhead populate(map_ + kPageRegionHeader, length);
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    for (std::uint64_t at = 0; at < length;) {
      const std::uint64_t step = std::min(PopulateAhead::kBlock, length - at);
      std::memcpy(map_ + kPageRegionHeader + at, from + at, step);
      at += step;
      populate.written(at);
    }
  }
  std::memcpy(map_, &slice.lease, sizeof slice.lease);
  std::memcpy(map_ + sizeof slice.lease, &length, sizeof length);
  return slice;
}

bool CarrierRegion::leave() {
  if (!busy_) return false;
  // The program holds its own mapping and descriptor: the memory lasts as long as it reads.
  unmap();
  return true;
}

}  // namespace kel::fw::gtk
