#pragma once
// Strict base64: standard alphabet, "=" padding required and canonical, no stray characters,
// no non-zero bits after the last full byte.
#include <string>
#include <string_view>

#include "kelvanto/core/result.hpp"
#include "kelvanto/updater/bytes.hpp"

namespace kel::updater {

Result<Bytes> decode_base64(std::string_view text);
// The decoded bytes as text; they must be valid UTF-8.
Result<std::string> decode_base64_text(std::string_view text);

}  // namespace kel::updater
