#pragma once
// The packaged page as one read-only table: every file of the built page as a brotli stream,
// keyed by its absolute path and found through a perfect-hash index, plus the content-security
// hashes of its scripts. The build tool writes it as constant data; the program only reads it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "kelvanto/assets/siphash.hpp"

namespace kel::assets {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct AssetEntry {
  std::string_view path;              // "/index.html", "/assets/index-….js"
  std::span<const std::uint8_t> data;  // one complete brotli stream
};

enum class ScriptHashKind { Script, Style };

struct ScriptHash {
  ScriptHashKind kind = ScriptHashKind::Script;
  std::string_view text;  // "'sha256-…'", quotes included
};

// The inline-script hashes of one HTML page.
struct PageScriptHashes {
  std::string_view page;
  std::span<const ScriptHash> hashes;
};

inline std::string_view key_of(const AssetEntry& e) { return e.path; }
inline std::string_view key_of(const PageScriptHashes& e) { return e.page; }

// The three numbers one key contributes to the index.
struct PerfectHashes {
  std::uint32_t g = 0;   // chooses the displacement pair
  std::uint32_t f1 = 0;  // multiplied by d1
  std::uint32_t f2 = 0;  // added
};

inline PerfectHashes perfect_hashes(std::string_view key, std::uint64_t hash_key) noexcept {
  const Hash128 h = siphash13_128(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
          static_cast<std::uint32_t>(h.second)};
}

// The slot a key lands in under one displacement pair; 32-bit wrap-around is part of the rule.
inline std::size_t displaced_slot(const PerfectHashes& h, Displacement d, std::size_t entries) noexcept {
  const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;
  return mixed % entries;
}

// A perfect-hash map: every key of `entries` is at the one slot its hashes and displacement
// pair give; any other key lands on an entry with a different key.
template <class Entry>
struct PerfectHashMap {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;

  // One hash, one displacement read, one comparison; no probing.
  const Entry* find(std::string_view key) const noexcept {
    if (displacements.empty() || entries.empty()) return nullptr;
    const PerfectHashes h = perfect_hashes(key, hash_key);
    const Displacement d = displacements[h.g % displacements.size()];
    const Entry& e = entries[displaced_slot(h, d, entries.size())];
    return key_of(e) == key ? &e : nullptr;
  }
};

struct PackagedAssetTable {
  PerfectHashMap<AssetEntry> assets;
  std::span<const ScriptHash> script_hashes;  // added to the policy of every page
  PerfectHashMap<PageScriptHashes> page_hashes;
};

}  // namespace kel::assets
