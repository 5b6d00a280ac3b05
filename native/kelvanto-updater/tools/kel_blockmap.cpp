// Release side: writes the block map of an installer, cut with the same chunker as the client
// uses, so that unchanged regions of the next installer are found in the client's cache.
//
//   kel-blockmap INSTALLER [OUTPUT]     (without OUTPUT the block map goes to standard output)
#include <cstdio>
#include <iostream>
#include <string>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/updater/block_map.hpp"
#include "kelvanto/updater/plan.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: kel-blockmap INSTALLER [OUTPUT]\n";
    return 2;
  }
  auto content = kel::read_file(argv[1]);
  if (!content) {
    std::cerr << "kel-blockmap: cannot read " << argv[1] << ": " << content.error() << "\n";
    return 1;
  }
  // Clients refuse block maps outside these limits, so a map for such an installer is useless.
  if (content->empty() || content->size() > kel::updater::kMaxInstallerSize) {
    std::cerr << "kel-blockmap: the installer must be 1 byte to 1 GiB long\n";
    return 1;
  }
  const kel::updater::ByteView bytes(reinterpret_cast<const std::uint8_t*>(content->data()), content->size());
  const std::string text = kel::json::pretty(kel::updater::block_map_json(kel::updater::make_block_map(bytes))) + "\n";
  if (argc == 2) {
    std::cout << text;
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  if (auto written = kel::write_file_atomic(argv[2], text); !written) {
    std::cerr << "kel-blockmap: cannot write " << argv[2] << ": " << written.error() << "\n";
    return 1;
  }
  return 0;
}
