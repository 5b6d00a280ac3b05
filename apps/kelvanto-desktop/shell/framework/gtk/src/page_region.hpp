#pragma once
// The slice region a view's page carrier shares with the program: a sealed memfd the carrier
// fills with one call's bytes at a time, so large byte arguments skip base64 in the script
// message. The header holds the lease and length of the bytes in it now; a message names the
// same lease, offset and length, and only the newest lease, read once, is honoured. It holds
// the largest byte argument there is (512 MiB), in memory only as far as it is written: the
// program gives the pages of a call's bytes back as it takes them, so a call's bytes are held
// once, in the program, and only while its command runs. The first few MiB are the exception:
// they stay for the next call. Pages given back must be found and zeroed again by the next
// call that reaches them, which costs far more than the copy (2 ms for each 256 KiB slice of
// an export); the small calls, all of an export's slices among them, reuse the same pages.
// No WebKit here: the carrier (another process, another WebKit API) shares the layout and
// keeps its side in a CarrierRegion.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kel::fw::gtk {

inline constexpr char kPageRegionMessage[] = "kelvanto-region";
// To the carrier, with a lease: that call's bytes are copied out, and the region may be written.
inline constexpr char kPageRegionFree[] = "kelvanto-region-free";
inline constexpr std::uint64_t kPageRegionHeader = 64;  // lease (u64), length (u64), unused
inline constexpr std::uint64_t kPageRegionSize = kPageRegionHeader + (std::uint64_t(512) << 20);
// How much of a call's bytes the program copies out before it gives those pages back.
inline constexpr std::uint64_t kPageRegionStep = std::uint64_t(4) << 20;
// The start of the region whose pages are kept for the next call, a whole number of pages.
inline constexpr std::uint64_t kPageRegionKept = std::uint64_t(4) << 20;
// Calls up to this size (export slices among them) are copied out on the main loop, about a
// millisecond even with fresh pages to fault in on a busy machine; larger
// ones on a thread of their own, so the window never waits for a copy.
inline constexpr std::uint64_t kPageRegionInline = std::uint64_t(1) << 20;

class PageRegion;

// Asks for huge pages over the whole 2 MiB pages inside [data, data + length): fresh memory of
// hundreds of MiB is far cheaper to find in huge pages than in small ones.
void advise_huge_pages(std::uint8_t* data, std::uint64_t length);

// Faults fresh memory in a block at a time on helper threads, ahead of one writer filling it
// from the start. On this kind of machine finding new memory costs more than copying into it,
// and a lone writer would pay both in turn. Populating never changes a byte, so it runs beside
// the writes; memory no larger than a few blocks gets no helpers. Each block's populating holds
// the process's memory map: not for a process whose main loop must keep answering while it runs
// (the program's), only for the web process's threads. The memory must outlive the object, whose
// end waits for the helpers.
class PopulateAhead {
 public:
  static constexpr std::uint64_t kBlock = std::uint64_t(4) << 20;
  PopulateAhead(std::uint8_t* data, std::uint64_t length);
  ~PopulateAhead();
  PopulateAhead(const PopulateAhead&) = delete;
  PopulateAhead& operator=(const PopulateAhead&) = delete;
  // The writer has filled everything before `at`; helpers skip what it has reached.
  void written(std::uint64_t at) { written_.store(at, std::memory_order_relaxed); }

 private:
  void run();
  std::uint8_t* data_;
  std::uint64_t length_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> written_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> helpers_;
};

// One call's bytes in the region, named and checked on the main loop; copied out on any
// thread. It keeps the mapping: a new carrier's region may replace it meanwhile.
class RegionClaim {
 public:
  std::uint64_t length() const { return length_; }
  std::uint64_t lease() const { return lease_; }
  // The bytes, copied out a step at a time, each step's pages past the kept start given back
  // (in the carrier too) once copied: the bytes are never held twice over.
  std::vector<std::uint8_t> copy() const;

 private:
  friend class PageRegion;
  struct Mapping {
    std::uint8_t* map = nullptr;
    int fd = -1;
    ~Mapping();
  };
  RegionClaim(std::shared_ptr<const Mapping> mapping, std::uint64_t offset, std::uint64_t length, std::uint64_t lease)
      : mapping_(std::move(mapping)), offset_(offset), length_(length), lease_(lease) {}
  std::shared_ptr<const Mapping> mapping_;
  std::uint64_t offset_ = 0, length_ = 0, lease_ = 0;
};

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
  bool mapped() const { return mapping_ != nullptr; }
  // The bytes of one call, claimed for a copy; nothing for a lease that is not the region's
  // current one or was already read, or for a range outside what the carrier wrote.
  std::optional<RegionClaim> claim(std::uint64_t offset, std::uint64_t length, std::uint64_t lease);
  // The same, copied out at once.
  std::optional<std::vector<std::uint8_t>> take(std::uint64_t offset, std::uint64_t length, std::uint64_t lease);
  // Whether the claim's bytes are in this region still, not in one it replaced: only then may
  // the carrier be told they are out. Another web process counts its leases afresh, and its
  // region must not be given back under a lease of the one before.
  bool holds(const RegionClaim& claim) const { return mapping_ && mapping_ == claim.mapping_; }
  // The carrier's web process ended: its region went with it (a claim keeps its own mapping
  // until its copy is done), and nothing is told to it any more, which would start a new one.
  void forget() { release(); }

 private:
  void release();
  std::shared_ptr<const RegionClaim::Mapping> mapping_;  // its descriptor is kept to give pages back
  std::uint64_t consumed_ = 0;
};

// The carrier's side: it writes one call's bytes at a time. A call owns the region from `put`
// until the program has copied its bytes out (it says so with the lease, kPageRegionFree), or
// until its answer, whichever comes first. A new document while a call of the old one still owns it leaves the region
// to that call, never to be written again: the program may be copying out of it right now, or
// not yet have read the call. The new document gets a region of its own.
class CarrierRegion {
 public:
  struct Slice {
    std::uint64_t offset = 0, length = 0, lease = 0;
  };
  CarrierRegion() = default;
  ~CarrierRegion();
  CarrierRegion(const CarrierRegion&) = delete;
  CarrierRegion& operator=(const CarrierRegion&) = delete;

  // A fresh sealed region, mapped here: the descriptor to share with the program (the caller
  // owns it), or -1. Leases go on counting from the last region's.
  int create();
  bool mapped() const { return map_ != nullptr; }
  // Copies the bytes in and names them; nothing while a call owns the region, before one was
  // made, or for bytes that do not fit.
  std::optional<Slice> put(const void* bytes, std::uint64_t length);
  bool busy() const { return busy_; }
  // The call under `lease` is done with the region (its bytes were copied out, or it has its
  // answer); true when that freed it. A lease that no longer owns it changes nothing: the
  // region may be another call's by now.
  bool release(std::uint64_t lease) {
    if (!busy_ || lease != lease_) return false;
    busy_ = false;
    return true;
  }
  // A new document. True when a call of the old one still owns the region: it is no longer
  // this side's, and a new one must be made and shared.
  bool leave();

 private:
  void unmap();
  std::uint8_t* map_ = nullptr;
  bool busy_ = false;
  std::uint64_t lease_ = 0;
};

}  // namespace kel::fw::gtk
