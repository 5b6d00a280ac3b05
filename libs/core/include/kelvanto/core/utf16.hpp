#pragma once
// UTF-16 at the edge of system calls that speak it (Windows): UTF-8 in the program, UTF-16 at the
// call. Reading back is lossy (an unpaired surrogate becomes U+FFFD) unless asked to be strict.
#include <cstddef>
#include <string>
#include <string_view>

#include "kelvanto/core/result.hpp"

namespace kel {

// The text as UTF-16; bytes that are not UTF-8 are read lossily first.
std::u16string utf8_to_utf16(std::string_view utf8);

// Every unpaired surrogate becomes U+FFFD, so this never fails.
std::string utf16_to_utf8_lossy(std::u16string_view utf16);

// Fails with "invalid utf-16: lone surrogate found" on an unpaired surrogate.
Result<std::string> utf16_to_utf8_strict(std::u16string_view utf16);

// A fixed-size buffer filled by a system call: the text before its first NUL, or all of its
// units when it holds none, read lossily.
std::string wide_buffer_text(const char16_t* buffer, std::size_t units);

}  // namespace kel
