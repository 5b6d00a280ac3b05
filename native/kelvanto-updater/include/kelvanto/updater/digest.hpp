#pragma once
#include <string>

#include "kelvanto/updater/bytes.hpp"

namespace kel::updater {

// The digest text of the whole update path: SHA-256 as 64 lower-case hexadecimal digits.
// Digest texts are always compared byte for byte with this form.
std::string sha256_hex(ByteView bytes);

}  // namespace kel::updater
