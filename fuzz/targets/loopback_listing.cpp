// The loopback listing: each `ss` line becomes a netstat line or nothing, and the listing in
// netstat form is read for a port without fault.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "kelvanto/platform/loopback_connections.hpp"
#include "service/startup_connections.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  auto port = in.ConsumeIntegral<std::uint16_t>();
  std::string text = in.ConsumeRemainingBytesAsString();
  std::string netstat;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (auto line = kel::platform::ss_line_to_netstat(std::string_view(text).substr(start, end - start)))
      netstat += *line + "\n";
    start = end + 1;
  }
  (void)kel::service::parse_netstat_connections(netstat, port);
  (void)kel::service::parse_netstat_connections(text, port);
  return 0;
}
