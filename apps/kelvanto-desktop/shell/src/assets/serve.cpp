#include "kelvanto/assets/serve.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "kelvanto/assets/lookup.hpp"
#include "kelvanto/core/utf8.hpp"

namespace kel::assets {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

// Text types carry their charset: the page's files are UTF-8.
constexpr std::array kContentTypes{
    TypeByExtension{"html", "text/html; charset=utf-8"},
    TypeByExtension{"htm", "text/html; charset=utf-8"},
    TypeByExtension{"js", "text/javascript; charset=utf-8"},
    TypeByExtension{"mjs", "text/javascript; charset=utf-8"},
    TypeByExtension{"css", "text/css; charset=utf-8"},
    TypeByExtension{"json", "application/json"},
    TypeByExtension{"map", "application/json"},
    TypeByExtension{"wasm", "application/wasm"},
    TypeByExtension{"svg", "image/svg+xml"},
    TypeByExtension{"png", "image/png"},
    TypeByExtension{"jpg", "image/jpeg"},
    TypeByExtension{"jpeg", "image/jpeg"},
    TypeByExtension{"gif", "image/gif"},
    TypeByExtension{"webp", "image/webp"},
    TypeByExtension{"avif", "image/avif"},
    TypeByExtension{"ico", "image/vnd.microsoft.icon"},
    TypeByExtension{"woff2", "font/woff2"},
    TypeByExtension{"woff", "font/woff"},
    TypeByExtension{"ttf", "font/ttf"},
    TypeByExtension{"otf", "font/otf"},
    TypeByExtension{"mp4", "video/mp4"},
    TypeByExtension{"webm", "video/webm"},
    TypeByExtension{"mp3", "audio/mpeg"},
    TypeByExtension{"wav", "audio/wav"},
    TypeByExtension{"txt", "text/plain; charset=utf-8"},
    TypeByExtension{"md", "text/markdown; charset=utf-8"},
    TypeByExtension{"yaml", "application/yaml"},
    TypeByExtension{"yml", "application/yaml"},
    TypeByExtension{"xml", "application/xml"},
    TypeByExtension{"pdf", "application/pdf"},
};

kel::fw::SchemeResponse status_only(int status) { return {status, {}, {}}; }

// Digits only; a number too large for 64 bits saturates, which no body reaches.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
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

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

std::string_view content_type_for(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string ext = to_lower_ascii(key.substr(dot + 1));
  for (const auto& t : kContentTypes)
    if (t.extension == ext) return t.type;
  return "application/octet-stream";
}

kel::fw::SchemeResponse serve_asset(const PackagedAssetTable& table, std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    LookupResult found = lookup_entry(table, key);
    if (found.status == LookupStatus::Missing) continue;
    if (found.status == LookupStatus::Corrupt) return status_only(500);
    kel::fw::SchemeResponse response{200, std::string(content_type_for(key)), std::move(found.bytes)};
    if (ends_with(key, ".html")) {
      // Pages go out as UTF-8 text; no policy is configured, so nothing is added to them.
      const std::string_view raw(reinterpret_cast<const char*>(response.body.data()), response.body.size());
      if (!is_valid_utf8(raw)) {
        const std::string text = utf8_lossy(raw);
        response.body.assign(text.begin(), text.end());
      }
    }
    return response;
  }
  return status_only(404);
}

RangeDecision decide_byte_range(std::string_view range_header, std::uint64_t size) {
  const std::string_view header = trim(range_header);
  if (header.empty()) return {};
  const std::size_t eq = header.find('=');
  if (eq == std::string_view::npos) return {RangeKind::Unsatisfiable, {}};
  if (to_lower_ascii(trim(header.substr(0, eq))) != "bytes") return {};  // a unit we do not serve
  const std::string_view spec = trim(header.substr(eq + 1));
  if (spec.find(',') != std::string_view::npos) return {};  // several ranges: the whole body serves them all
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {RangeKind::Unsatisfiable, {}};
  const std::string_view first_text = trim(spec.substr(0, dash));
  const std::string_view last_text = trim(spec.substr(dash + 1));

  if (first_text.empty()) {  // "-n": the last n bytes
    const auto n = parse_digits(last_text);
    if (!n || *n == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
    const std::uint64_t length = std::min(*n, size);
    return {RangeKind::Partial, {size - length, length}};
  }
  const auto first = parse_digits(first_text);
  if (!first || *first >= size) return {RangeKind::Unsatisfiable, {}};
  std::uint64_t last = size - 1;
  if (!last_text.empty()) {
    const auto given = parse_digits(last_text);
    if (!given || *given < *first) return {RangeKind::Unsatisfiable, {}};
    last = std::min(*given, size - 1);
  }
  return {RangeKind::Partial, {*first, last - *first + 1}};
}

RangedResponse apply_byte_range(kel::fw::SchemeResponse response, std::string_view range_header) {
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
  kel::fw::Bytes slice(begin, begin + static_cast<std::ptrdiff_t>(d.range.length));
  std::string content_range = "bytes " + std::to_string(d.range.first) + "-" +
                              std::to_string(d.range.first + d.range.length - 1) + "/" + std::to_string(size);
  return {{206, std::move(response.content_type), std::move(slice)}, std::move(content_range)};
}

}  // namespace kel::assets
