/*
 * Draws random bytes from the kernel and builds version 4 UUIDs and API tokens from them. A
 * failure of the source travels up as an error, so no identifier is made from a partly filled
 * buffer. It also compares strings without revealing where they differ.
 */
#include "kelvanto/core/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "kelvanto/core/fs.hpp"

namespace kel {

Status random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on from
    // `done`.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("the system's random source failed: " + os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<Uuid> uuid_v4() {
  Uuid id{};
  if (auto r = random_bytes(id); !r) return tl::unexpected(r.error());
  // Sets the version to 4 and the variant bits to binary 10: 0xFF becomes 0x4F here and 0xBF
  // below.
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
  return id;
}

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

std::string uuid_simple(const Uuid& id) {
  std::string out;
  out.reserve(32);
  for (auto b : id) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string uuid_hyphenated(const Uuid& id) {
  std::string simple = uuid_simple(id);
  return simple.substr(0, 8) + "-" + simple.substr(8, 4) + "-" + simple.substr(12, 4) + "-" +
         simple.substr(16, 4) + "-" + simple.substr(20);
}

Result<std::string> make_api_token() {
  auto first = uuid_v4();
  if (!first) return tl::unexpected(first.error());
  auto second = uuid_v4();
  if (!second) return tl::unexpected(second.error());
  return uuid_simple(*first) + uuid_simple(*second);
}

// Looks at each byte even after a mismatch, so timing does not tell how much matched. Different
// lengths return early.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kel
