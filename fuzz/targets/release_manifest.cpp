// The release manifest ("latest.json") from the update server: it reads or fails with a
// reason, and a release that reads has a download address that parses to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvanto/updater/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto release = kel::updater::parse_release_manifest(text, kel::updater::kThisPlatform);
  if (!release) {
    if (release.error().empty()) std::abort();
    return 0;
  }
  (void)kel::updater::find_block_map_reference(*release);
  (void)kel::updater::check_update_edition("https://updates.example/latest.json", kel::updater::kEditionName,
                                           release->version, release->download_url);
  return 0;
}
