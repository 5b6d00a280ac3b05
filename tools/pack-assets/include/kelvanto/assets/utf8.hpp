#pragma once
// UTF-8 checks for keys and the lossy reading the serving steps ask for (request paths after
// percent-decoding, HTML pages).
#include <string>
#include <string_view>

namespace kel::assets {

bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subsequence becomes one U+FFFD, as browsers and WHATWG decode.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kel::assets
