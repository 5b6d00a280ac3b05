#include "kelvanto/assets/lookup.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace kel::assets {
namespace {

constexpr std::size_t kPiece = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<Bytes> decompress_stream(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  Bytes out;
  // The stored length first: for files that did not compress it is already enough, so they are
  // never moved while they grow.
  out.reserve(std::max(stream.size(), kPiece));
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t piece = std::min(kPiece, stream.size() - consumed);
    const std::uint8_t* next_in = stream.data() + consumed;
    std::size_t avail_in = piece;
    // No output room: the decoder keeps what it decodes, and each piece is appended straight
    // from its window. Handing it room in `out` would mean growing `out` first, and a vector
    // fills what it grows with zeros, which cost more than the decoding of a stored file.
    std::size_t no_room = 0;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &no_room, nullptr, nullptr);
    consumed += piece - avail_in;
    while (BrotliDecoderHasMoreOutput(decoder.get())) {
      std::size_t size = kPiece;
      const std::uint8_t* taken = BrotliDecoderTakeOutput(decoder.get(), &size);
      out.insert(out.end(), taken, taken + size);
    }
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the build wrote.
        if (consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

LookupResult lookup_entry(const PackagedAssetTable& table, std::string_view key) {
  const AssetEntry* entry = table.assets.find(key);
  if (entry == nullptr) return {LookupStatus::Missing, {}};
  auto bytes = decompress_stream(entry->data);
  if (!bytes) return {LookupStatus::Corrupt, {}};
  return {LookupStatus::Found, std::move(*bytes)};
}

std::optional<Bytes> lookup(const PackagedAssetTable& table, std::string_view key) {
  LookupResult r = lookup_entry(table, key);
  if (r.status != LookupStatus::Found) return std::nullopt;
  return std::move(r.bytes);
}

std::vector<ScriptHash> script_hashes(const PackagedAssetTable& table, std::string_view page_key) {
  std::vector<ScriptHash> out(table.script_hashes.begin(), table.script_hashes.end());
  if (const PageScriptHashes* page = table.page_hashes.find(page_key))
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  return out;
}

}  // namespace kel::assets
