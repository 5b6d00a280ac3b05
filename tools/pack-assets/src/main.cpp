// kel_pack_assets FOLDER OUT.cpp OUT.bin
// Packages a built page folder as the program's read-only asset table.
#include <cstdio>
#include <filesystem>
#include <string>

#include "kelvanto/assets/builder.hpp"

// The exit status says what went wrong: 2 for a wrong argument count, 1 when reading, building or
// writing fails, with the reason on stderr, and 0 once both outputs are written. argc is 4 because
// the program name counts beside the three arguments.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kel_pack_assets FOLDER OUT.cpp OUT.bin\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  auto files = kel::assets::read_folder(folder);
  if (!files) {
    std::fprintf(stderr, "kel_pack_assets: %s\n", files.error().c_str());
    return 1;
  }
  // Counted before build_table, since the move below may leave the files empty and the total would
  // then be lost.
  std::uint64_t plain = 0;
  for (const auto& f : *files) plain += f.bytes.size();
  auto table = kel::assets::build_table(std::move(*files));
  if (!table) {
    std::fprintf(stderr, "kel_pack_assets: %s\n", table.error().c_str());
    return 1;
  }
  if (auto st = kel::assets::write_table_sources(*table, argv[2], argv[3]); !st) {
    std::fprintf(stderr, "kel_pack_assets: %s\n", st.error().c_str());
    return 1;
  }
  std::uint64_t stored = 0;
  for (const auto& e : table->entries) stored += e.data.size();
  std::printf("kel_pack_assets: %zu files, %zu scripts, %llu bytes stored as %llu\n", table->entries.size(),
              table->script_hashes.size(), static_cast<unsigned long long>(plain),
              static_cast<unsigned long long>(stored));
  return 0;
}
