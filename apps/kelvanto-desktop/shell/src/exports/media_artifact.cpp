/*
 * Lets the page read a finished video from the local service, but only under paths that fit a
 * fixed set of shapes. The path is split and matched before any request, so a refused path costs
 * no traffic. The fetch then carries a byte cap and a head check, and the first bytes of the
 * answer are inspected last. Failures come back as one of two sentences: too large, or a general
 * one that does not say which check failed.
 */
#include "exports/media_artifact.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace kel::exports {

namespace {

constexpr std::chrono::milliseconds kArtifactTimeout{120000};

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool hash_segment(std::string_view s) { return s.size() == 64 && std::all_of(s.begin(), s.end(), lower_hex); }

// Empty pieces are kept: "/v1/a/" gives "", "v1", "a", "". That is why the shapes below start with
// "", and why a trailing or doubled slash changes the count and fails the match. The views point
// into `path`, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// One shape: literal segments, "{uuid}" and "{hash}".
bool fits(const std::vector<std::string_view>& got, std::initializer_list<std::string_view> shape) {
  // Equal counts keep got[i++] in range in the loop.
  if (got.size() != shape.size()) return false;
  std::size_t i = 0;
  for (std::string_view want : shape) {
    std::string_view s = got[i++];
    if (want == "{uuid}" ? !canonical_uuid(s) : want == "{hash}" ? !hash_segment(s) : s != want) return false;
  }
  return true;
}

}  // namespace

bool canonical_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !lower_hex(s[i])) return false;
  }
  return true;
}

bool canonical_uuid4(std::string_view s) {
  // canonical_uuid runs first, so the text has 36 characters and indexes 14 (the version digit)
  // and 19 (the variant) exist.
  return canonical_uuid(s) && s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

bool artifact_route(std::string_view path) {
  const auto got = segments(path);
  const bool routed =
      fits(got, {"", "v1", "drama", "assets", "{uuid}"}) ||
      fits(got, {"", "v1", "drama", "local-compositions", "{uuid}", "content"}) ||
      fits(got, {"", "v1", "drama", "productions", "{uuid}", "media"}) ||
      fits(got, {"", "v1", "talking", "assets", "{uuid}", "content"}) ||
      fits(got, {"", "v1", "drama", "cloud", "assets", "{uuid}", "content"}) ||
      fits(got, {"", "v1", "drama", "cloud", "assets", "{uuid}", "playback-content"}) ||
      fits(got, {"", "v1", "drama", "cloud", "library", "asset", "{hash}", "{uuid}", "content"}) ||
      fits(got, {"", "v1", "drama", "cloud", "library", "subject", "{hash}", "{uuid}", "assets", "{uuid}", "content"});
  if (routed) return true;
  constexpr std::string_view kPrefix = "/v1/media/artifacts/";
  constexpr std::string_view kSuffix = "/output.mp4";
  // 31 is the 20 characters of the prefix plus the 11 of the suffix. Without this test
  // "/v1/media/artifacts/output.mp4", 30 long, would pass both comparisons by sharing one slash,
  // and the length computed below would wrap around.
  if (path.size() < 31 || !path.starts_with(kPrefix) || !path.ends_with(kSuffix)) return false;
  return canonical_uuid4(path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size()));
}

std::uint64_t artifact_size_cap(std::optional<std::uint64_t> max_bytes) {
  // A limit of 0 is a real limit, not an absent one.
  return max_bytes ? std::min(*max_bytes, kMaxArtifactBytes) : kMaxArtifactBytes;
}

Result<FetchedBody> read_video_artifact(service::ServerProcess& server, std::string_view path, std::string_view identity,
                                        std::optional<std::uint64_t> max_bytes, fw::RawSink* sink) {
  auto general = [] { return fail(std::string(kCouldNotLoadVideo)); };
  if (!artifact_route(path)) return general();
  const std::uint64_t cap = artifact_size_cap(max_bytes);
  ServiceFetch fetch{std::string(path), std::string(identity), cap, kArtifactTimeout, {}};
  fetch.check_head = [cap](const http::Response& head) -> std::optional<FetchFailure> {
    // The first Content-Type exactly, no parameters; a declared length over the cap is refused
    // before any of the body is read.
    auto type = head.header("Content-Type");
    if (!type || !header_value_ok(*type) || *type != "video/mp4") return FetchFailure::Refused;
    if (auto length = head.header("Content-Length")) {
      std::uint64_t declared = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
      // A number too big for 64 bits is over any cap. A value that is not a plain number passes
      // here and leaves the cap to the transfer itself.
      if (ec == std::errc::result_out_of_range) return FetchFailure::TooLarge;
      if (ec == std::errc() && end == length->data() + length->size() && declared > cap) return FetchFailure::TooLarge;
    }
    return std::nullopt;
  };
  auto body = fetch_from_service(server, fetch, sink);
  if (!body) {
    if (body.error() == FetchFailure::TooLarge) return fail(std::string(kSizeLimitExceeded));
    return general();
  }
  static constexpr std::string_view kFileType = "ftyp";
  const Bytes& opening = body->bytes;
  // An MP4 box starts with a four-byte size, then its type, so "ftyp" sits at offset 4. For a
  // streamed body this runs after the bytes have gone to the sink, on the opening that was kept.
  if (opening.size() < 12 || !std::equal(kFileType.begin(), kFileType.end(), opening.begin() + 4)) return general();
  return std::move(*body);
}

}  // namespace kel::exports
