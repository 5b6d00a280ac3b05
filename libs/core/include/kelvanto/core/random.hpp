#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "kelvanto/core/result.hpp"

namespace kel {

// Fills `out` from the system's cryptographic random source (getrandom).
Status random_bytes(std::span<std::uint8_t> out);

using Uuid = std::array<std::uint8_t, 16>;

// A version-4 UUID: 16 random bytes with the version and variant bits set.
Result<Uuid> uuid_v4();
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case.
std::string uuid_hyphenated(const Uuid& id);
// The 32 hexadecimal digits, lower case, no hyphens.
std::string uuid_simple(const Uuid& id);

// The local service's API token: two v4 UUIDs in simple form, joined: 64 characters.
Result<std::string> make_api_token();

// Compares two texts in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kel
