/*
 * Answers requests for the app's own origin, including requests for part of a body. A URL is
 * reduced to its origin, compared with the app's, and its path handed to the config's serve
 * function; the full response then passes through the range step, which leaves it whole, cuts a
 * slice (206) or refuses (416). The range decision works on the header text and the body size
 * alone, so it touches no body.
 */
#include "kelvanto/framework/app_scheme.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "kelvanto/core/url.hpp"

namespace kel::fw {
namespace {

SchemeResponse status_only(int status) { return {status, {}, {}}; }

// Digits only; a number too large for 64 bits saturates, which no body reaches.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
  // The check also rejects signs and inner spaces, so the conversion below can fail only by
  // overflow.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t v = 0;
  if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc{})
    return std::numeric_limits<std::uint64_t>::max();
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_bytes_unit(std::string_view unit) {
  constexpr std::string_view kBytes = "bytes";
  // The sizes are compared first because std::equal takes its length from the first range and
  // would read past the end of a shorter second one.
  return unit.size() == kBytes.size() && std::equal(unit.begin(), unit.end(), kBytes.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

// Tells which bytes to send, as a start and a length. An empty header, another unit or several
// ranges leave the body whole, while a malformed or unreachable range is unsatisfiable. With a
// size of 1000, "bytes=0-99" gives start 0 and length 100, and "bytes=500-" gives 500 and 500.
RangeDecision decide_byte_range(std::string_view range_header, std::uint64_t size) {
  const std::string_view header = trim(range_header);
  if (header.empty()) return {};
  const std::size_t eq = header.find('=');
  if (eq == std::string_view::npos) return {RangeKind::Unsatisfiable, {}};
  if (!is_bytes_unit(trim(header.substr(0, eq)))) return {};  // a unit we do not serve
  const std::string_view spec = trim(header.substr(eq + 1));
  if (spec.find(',') != std::string_view::npos) return {};  // several ranges: the whole body serves them all
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {RangeKind::Unsatisfiable, {}};
  const std::string_view first_text = trim(spec.substr(0, dash));
  const std::string_view last_text = trim(spec.substr(dash + 1));

  if (first_text.empty()) {  // "-n": the last n bytes
    const auto n = parse_digits(last_text);
    if (!n || *n == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
    // Asking for more than there is gives the whole body as a partial one: "-200" of 1000 bytes
    // starts at 800, "-5000" starts at 0.
    const std::uint64_t length = std::min(*n, size);
    return {RangeKind::Partial, {size - length, length}};
  }
  const auto first = parse_digits(first_text);
  if (!first || *first >= size) return {RangeKind::Unsatisfiable, {}};
  // Cannot wrap below zero: with a size of 0 every first position was refused above.
  std::uint64_t last = size - 1;
  if (!last_text.empty()) {
    const auto given = parse_digits(last_text);
    if (!given || *given < *first) return {RangeKind::Unsatisfiable, {}};
    // An end past the body is cut to the last byte, so "900-5000" of 1000 bytes becomes 900 to
    // 999, 100 bytes.
    last = std::min(*given, size - 1);
  }
  return {RangeKind::Partial, {*first, last - *first + 1}};
}

RangedResponse apply_byte_range(SchemeResponse response, std::string_view range_header) {
  // Only a full 200 answer is cut; a 404 keeps its status and body whatever range was asked for.
  if (response.status != 200) return {std::move(response), {}};
  const std::uint64_t size = response.body.size();
  const RangeDecision d = decide_byte_range(range_header, size);
  switch (d.kind) {
    case RangeKind::Whole:
      return {std::move(response), {}};
    case RangeKind::Unsatisfiable:
      return {status_only(416), "bytes */" + std::to_string(size)};
    case RangeKind::Partial:
      break;
  }
  const auto begin = response.body.begin() + static_cast<std::ptrdiff_t>(d.range.first);
  Bytes slice(begin, begin + static_cast<std::ptrdiff_t>(d.range.length));
  // The header names the last byte itself, not the one after it, hence the minus one: start 800
  // and length 200 of 1000 give "bytes 800-999/1000".
  std::string content_range = "bytes " + std::to_string(d.range.first) + "-" +
                              std::to_string(d.range.first + d.range.length - 1) + "/" + std::to_string(size);
  return {{206, std::move(response.content_type), std::move(slice)}, std::move(content_range)};
}

namespace {

std::string origin_of(const kel::url::Url& url) {
  if (!url.host || url.host->empty()) return {};
  std::string host = *url.host;
  // The result is compared as plain text, so the host's case must not matter: Example.COM and
  // example.com are one origin.
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string origin = url.scheme + "://" + host;
  if (url.port) origin += ":" + std::to_string(*url.port);
  return origin;
}

}  // namespace

std::string origin_of(std::string_view url) {
  const auto parsed = kel::url::parse(url);
  return parsed ? origin_of(*parsed) : std::string();
}

std::optional<std::string> app_scheme_path(std::string_view url) {
  const auto parsed = kel::url::parse(url);
  if (!parsed || origin_of(*parsed) != kAppOrigin) return std::nullopt;
  return parsed->pathname();
}

RangedResponse answer_app_scheme(const FrameworkConfig& config, std::string_view url, std::string_view range_header) {
  // This 404 stands when the URL is not of the app's origin or no serve function is set.
  SchemeResponse plain{404, "text/plain; charset=utf-8", {}};
  if (const auto path = app_scheme_path(url); path && config.serve) plain = config.serve(*path);
  return apply_byte_range(std::move(plain), range_header);
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Internal Server Error";
  }
}

}  // namespace kel::fw
