#pragma once
#include <filesystem>
#include <string>

#include "kelvanto/core/result.hpp"

#include "kelvanto/updater/bytes.hpp"

namespace kel::updater {

// The digest text of the whole update path: SHA-256 as 64 lower-case hexadecimal digits.
// Digest texts are always compared byte for byte with this form.
std::string sha256_hex(ByteView bytes);
// The same for a file, read piece by piece; the system's message when it cannot be read.
Result<std::string> sha256_file_hex(const std::filesystem::path& file);

}  // namespace kel::updater
