// A block map from the release server and the reconstruction plan against a cached
// installer: any map reads or fails, and a plan only ever names ranges inside the new
// installer. Maps declaring more than a few MiB are read but not planned, since a plan holds
// the whole new installer in memory (up to the 1 GiB the updater allows).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kelvanto/updater/block_map.hpp"
#include "kelvanto/updater/plan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string text = in.ConsumeRandomLengthString();
  std::vector<std::uint8_t> cached = in.ConsumeRemainingBytes<std::uint8_t>();
  auto map = kel::updater::parse_block_map(text);
  if (!map || map->size > (8u << 20)) return 0;
  auto plan = kel::updater::plan_incremental_reconstruction(*map, cached);
  if (!plan) return 0;
  if (plan->bytes.size() != map->size) std::abort();
  std::uint64_t missing = 0;
  for (const auto& r : plan->ranges) {
    if (r.start >= r.end || r.end > map->size) std::abort();
    missing += r.end - r.start;
  }
  if (missing != plan->missing_bytes) std::abort();
  return 0;
}
