#pragma once
// The slice region a view's page carrier shares with the program: a sealed memfd the carrier
// fills with one call's bytes at a time, so large byte arguments skip base64 in the script
// message. The header holds the lease and length of the bytes in it now; a message names the
// same lease, offset and length, and only the newest lease, read once, is honoured. It holds
// the largest byte argument there is (512 MiB), in memory only as far as it is written: the
// program gives the pages of a call's bytes back as it takes them, so a call's bytes are held
// once, in the program, and only while its command runs.
// No WebKit here: the carrier (another process, another WebKit API) shares the layout.
#include <cstdint>
#include <optional>
#include <vector>

namespace kel::fw::gtk {

inline constexpr char kPageRegionMessage[] = "kelvanto-region";
inline constexpr std::uint64_t kPageRegionHeader = 64;  // lease (u64), length (u64), unused
inline constexpr std::uint64_t kPageRegionSize = kPageRegionHeader + (std::uint64_t(512) << 20);
// How much of a call's bytes the program copies out before it gives those pages back.
inline constexpr std::uint64_t kPageRegionStep = std::uint64_t(4) << 20;

class PageRegion {
 public:
  PageRegion() = default;
  ~PageRegion();
  PageRegion(const PageRegion&) = delete;
  PageRegion& operator=(const PageRegion&) = delete;

  // Takes the descriptor (closed either way). Refused unless it is a memfd sealed against
  // shrinking, exactly kPageRegionSize long: a region that shrank under the mapping would
  // crash the program when read.
  bool adopt(int fd);
  bool mapped() const { return map_ != nullptr; }
  // The bytes of one call, copied out, their pages in the region given back; nothing for a
  // lease that is not the region's current one or was already read, or for a range outside
  // what the carrier wrote.
  std::optional<std::vector<std::uint8_t>> take(std::uint64_t offset, std::uint64_t length, std::uint64_t lease);

 private:
  void release();
  std::uint8_t* map_ = nullptr;
  int fd_ = -1;  // kept to give pages back
  std::uint64_t consumed_ = 0;
};

}  // namespace kel::fw::gtk
