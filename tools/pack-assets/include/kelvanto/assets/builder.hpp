#pragma once
// Building the packaged table from a built page folder, and writing it as sources the program
// compiles: a C++ file with the index and an assembly include of the compressed bytes.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/assets/table.hpp"
#include "kelvanto/core/result.hpp"

namespace kel::assets {

// A key set placed by hash-and-displace: `slot_of[i]` is where key i lives.
struct PerfectHashLayout {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;  // ceil(keys / 5) pairs, none for no keys
  std::vector<std::size_t> slot_of;
};

// Fails only when no hash key in a generous search separates the keys (duplicate keys do).
Result<PerfectHashLayout> place_keys(std::span<const std::string_view> keys);

// "'sha256-…'" over the bytes with every CR LF and lone CR turned into LF.
std::string script_hash_text(std::string_view script);

struct SourceFile {
  std::string key;  // "/" + path relative to the folder, "/" separators
  std::string bytes;
};

struct BuiltEntry {
  std::string path;
  std::vector<std::uint8_t> data;  // brotli stream
  std::uint64_t plain_size = 0;
};

// An owned table, entries in slot order.
struct BuiltTable {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<BuiltEntry> entries;
  std::vector<std::string> script_hashes;  // in walk order
};

// Every regular file under `folder` (links followed), keys sorted so builds are reproducible.
Result<std::vector<SourceFile>> read_folder(const std::filesystem::path& folder);

// Compresses each file, hashes the scripts and places the keys.
Result<BuiltTable> build_table(std::vector<SourceFile> files);

// A read-only view of a built table in the program's form; keeps pointers into `built`.
class BuiltTableView {
 public:
  explicit BuiltTableView(const BuiltTable& built);
  BuiltTableView(const BuiltTableView&) = delete;
  BuiltTableView& operator=(const BuiltTableView&) = delete;
  const PackagedAssetTable& table() const { return table_; }

 private:
  std::vector<AssetEntry> entries_;
  std::vector<ScriptHash> hashes_;
  PackagedAssetTable table_;
};

// Writes `cpp` (defining packaged_asset_table()) and `blob` (the compressed bytes it includes
// by absolute path). Each file is written whole or not at all.
Status write_table_sources(const BuiltTable& table, const std::filesystem::path& cpp,
                           const std::filesystem::path& blob);

}  // namespace kel::assets
