#pragma once
// What the app scheme answers for a request path: the packaged file, the page's fallbacks and
// its content type (the framework cuts byte ranges).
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

}  // namespace kel::assets
