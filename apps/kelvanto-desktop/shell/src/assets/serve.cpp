/*
 * Turns a request path into a response from the packaged table. serve_asset decodes the path,
 * tries a fixed list of keys through lookup_entry and stops at the first that is not missing;
 * content_type_for then names the type from the key that answered, not from the request. Nothing
 * is kept between calls.
 */
#include "kelvanto/assets/serve.hpp"

#include <array>

#include "kelvanto/assets/lookup.hpp"
#include "kelvanto/core/utf8.hpp"

namespace kel::assets {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  // The length test comes first because the subtraction would wrap for a shorter string and substr
  // would throw.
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

// Extensions are written without the dot and in small letters, because content_type_for compares
// them with a lowered extension.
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

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "%2F" the last index is 2 and 2 < 3 holds, while
    // "%2" fails and its "%" is copied as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%E5" gives 14 * 16 + 5 = 229, the single byte 0xE5.
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Runs only after all escapes are bytes, since one character may be spread over several of them.
  return utf8_lossy(bytes);
}

std::string_view content_type_for(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: in "/dir.v2/LICENSE" the dot is at 4 and the
  // slash at 7, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string ext = to_lower_ascii(key.substr(dot + 1));
  for (const auto& t : kContentTypes)
    if (t.extension == ext) return t.type;
  return "application/octet-stream";
}

kel::fw::SchemeResponse serve_asset(const PackagedAssetTable& table, std::string_view request_path) {
  // Cuts one slash at most, and before decoding, so a final "%2F" stays part of the name.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  // Order decides the answer: the exact key, then the page of that name, then the folder's index,
  // then the entry page. "/docs/" becomes "docs" and tries "/docs", "/docs.html" and
  // "/docs/index.html".
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    LookupResult found = lookup_entry(table, key);
    if (found.status == LookupStatus::Missing) continue;
    if (found.status == LookupStatus::Corrupt) return status_only(500);
    kel::fw::SchemeResponse response{200, std::string(content_type_for(key)), std::move(found.bytes)};
    if (ends_with(key, ".html")) {
      // Pages go out as UTF-8 text; no policy is configured, so nothing is added to them.
      const std::string_view raw(reinterpret_cast<const char*>(response.body.data()), response.body.size());
      // Valid pages keep their buffer; only a page with invalid sequences is rewritten, and its
      // length may change.
      if (!is_valid_utf8(raw)) {
        const std::string text = utf8_lossy(raw);
        response.body.assign(text.begin(), text.end());
      }
    }
    return response;
  }
  // Reached only when "/index.html" is missing too, as it is the last candidate of every request.
  return status_only(404);
}

}  // namespace kel::assets
