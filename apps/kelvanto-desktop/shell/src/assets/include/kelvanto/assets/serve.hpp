#pragma once
// What the app scheme answers for a request path: the packaged file, the page's fallbacks,
// its content type, and byte ranges for media.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvanto/assets/table.hpp"
#include "kelvanto/framework/framework.hpp"

namespace kel::assets {

// Request path -> response: 200 with the file, 404 when no candidate exists, 500 when the
// entry that answers is broken (never the entry page in its place).
kel::fw::SchemeResponse serve_asset(const PackagedAssetTable& table, std::string_view request_path);

// Percent-decodes (a "%" without two hex digits stays as it is), then reads the bytes as
// UTF-8 with invalid sequences replaced.
std::string percent_decode_lossy(std::string_view text);

// The content type of a key by its extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view key);

// ---- Byte ranges ------------------------------------------------------------------------

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeKind { Whole, Partial, Unsatisfiable };

struct RangeDecision {
  RangeKind kind = RangeKind::Whole;
  ByteRange range;  // Partial only
};

// One "bytes=" range of the Range header against a body of `size` bytes. An empty header, an
// other unit or several ranges get the whole body; a malformed or unsatisfiable range is
// Unsatisfiable.
RangeDecision decide_byte_range(std::string_view range_header, std::uint64_t size);

struct RangedResponse {
  kel::fw::SchemeResponse response;  // 206 with the slice, 416 with no body, or as given
  std::string content_range;         // "bytes a-b/size" (206), "bytes */size" (416), else empty
};

// Applies a Range header to a served response; only a 200 answer is cut.
RangedResponse apply_byte_range(kel::fw::SchemeResponse response, std::string_view range_header);

}  // namespace kel::assets
