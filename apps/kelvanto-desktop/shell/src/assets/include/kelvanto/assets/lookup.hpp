#pragma once
// Reading the packaged table: a key's bytes decompressed afresh on every call, and the script
// hashes a page's policy would carry.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvanto/assets/table.hpp"

namespace kel::assets {

using Bytes = std::vector<std::uint8_t>;

enum class LookupStatus { Found, Missing, Corrupt };

struct LookupResult {
  LookupStatus status = LookupStatus::Missing;
  Bytes bytes;  // Found only
};

// Tells a key that is not in the table from an entry whose stream does not decompress, so the
// server can answer the second with an error instead of a fallback page.
LookupResult lookup_entry(const PackagedAssetTable& table, std::string_view key);

// The entry's bytes in a new buffer, or nothing for a missing key or a broken stream.
std::optional<Bytes> lookup(const PackagedAssetTable& table, std::string_view key);

// Decompresses one complete brotli stream (trailing bytes make it broken), reading and writing
// 4,096 bytes at a time into a buffer that starts at the stored length.
std::optional<Bytes> decompress_stream(std::span<const std::uint8_t> stream);

// Every page's script hashes followed by the inline-script hashes of `page_key`.
std::vector<ScriptHash> script_hashes(const PackagedAssetTable& table, std::string_view page_key);

}  // namespace kel::assets
