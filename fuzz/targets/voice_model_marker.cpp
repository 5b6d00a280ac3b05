// The speech model's verification marker: any text is read without fault, a text that matches
// names the expected digest and the given time on its first two lines, and the marker the
// program writes always matches its own time and no other.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kelvanto/stt/model_files.hpp"

namespace {

// The second line's digits as the program writes them: no sign, no leading zeros.
std::string plain_digits(std::string_view line) {
  if (!line.empty() && line.front() == '+') line.remove_prefix(1);
  while (line.size() > 1 && line.front() == '0') line.remove_prefix(1);
  return std::string(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto mtime = in.ConsumeIntegral<std::uint64_t>();
  const std::string marker = in.ConsumeRemainingBytesAsString();
  const std::string_view digest = kel::stt::kModelDigest;

  if (kel::stt::marker_matches(marker, digest, mtime)) {
    std::string_view rest(marker);
    if (!rest.starts_with(digest)) std::abort();
    rest.remove_prefix(digest.size());
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
    else if (rest.starts_with("\n")) rest.remove_prefix(1);
    else std::abort();
    auto second = rest.substr(0, rest.find('\n'));
    if (second.ends_with('\r') && second.size() < rest.size()) second.remove_suffix(1);
    if (plain_digits(second) != std::to_string(mtime)) std::abort();
  }

  const std::string written = std::string(digest) + "\n" + std::to_string(mtime) + "\n";
  if (!kel::stt::marker_matches(written, digest, mtime)) std::abort();
  if (kel::stt::marker_matches(written, digest, mtime + 1)) std::abort();
  return 0;
}
