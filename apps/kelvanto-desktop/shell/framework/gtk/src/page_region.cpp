#include "page_region.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace kel::fw::gtk {

PageRegion::~PageRegion() { release(); }

void PageRegion::release() {
  if (map_) munmap(map_, kPageRegionSize);
  map_ = nullptr;
  consumed_ = 0;
}

bool PageRegion::adopt(int fd) {
  struct stat st {};
  int seals = fcntl(fd, F_GET_SEALS);
  bool fit = seals >= 0 && (seals & F_SEAL_SHRINK) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
             std::uint64_t(st.st_size) == kPageRegionSize;
  void* map = fit ? mmap(nullptr, kPageRegionSize, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  if (map == MAP_FAILED) return false;
  // A new carrier (a new web process) counts its leases afresh.
  release();
  map_ = static_cast<std::uint8_t*>(map);
  return true;
}

std::optional<std::vector<std::uint8_t>> PageRegion::take(std::uint64_t offset, std::uint64_t length,
                                                          std::uint64_t lease) {
  if (!map_) return std::nullopt;
  std::uint64_t held_lease = 0, held_length = 0;
  std::memcpy(&held_lease, map_, sizeof held_lease);
  std::memcpy(&held_length, map_ + sizeof held_lease, sizeof held_length);
  if (lease == 0 || lease != held_lease || lease <= consumed_ || length != held_length) return std::nullopt;
  if (offset < kPageRegionHeader || offset > kPageRegionSize || length > kPageRegionSize - offset) return std::nullopt;
  consumed_ = lease;
  return std::vector<std::uint8_t>(map_ + offset, map_ + offset + length);
}

}  // namespace kel::fw::gtk
