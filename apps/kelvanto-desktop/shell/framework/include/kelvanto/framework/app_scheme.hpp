#pragma once
// A request on the app scheme, the same in every backend: only the app origin is served, a
// missing server answers 404, and a Range header cuts a 200 answer to the bytes asked for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvanto/framework/framework.hpp"

namespace kel::fw {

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
  SchemeResponse response;    // 206 with the slice, 416 with no body, or as given
  std::string content_range;  // "bytes a-b/size" (206), "bytes */size" (416), else empty
};

// Applies a Range header to a served response; only a 200 answer is cut.
RangedResponse apply_byte_range(SchemeResponse response, std::string_view range_header);

// ---- Requests ----------------------------------------------------------------------------

// "kelvanto://localhost/index.html" -> "kelvanto://localhost" (host in lower case); empty when
// the URL has no host.
std::string origin_of(std::string_view url);

// The path of an app-scheme URL (percent-encoded as given, without query and fragment), or
// nothing when the URL is not on the app origin.
std::optional<std::string> app_scheme_path(std::string_view url);

// Answers one request: the configured server for the app origin, 404 for anything else.
RangedResponse answer_app_scheme(const FrameworkConfig& config, std::string_view url,
                                 std::string_view range_header);

// The reason phrase of the statuses the app scheme answers with.
const char* reason_phrase(int status);

}  // namespace kel::fw
