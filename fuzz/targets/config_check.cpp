// The check of a service configuration file the user may have mistyped: any bytes are answered
// well formed or not, without an exception and within the fuzzer's time-out.
#include <cstdint>
#include <string_view>

#include "service/config_recovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)kel::service::config_document_well_formed("settings.yaml", bytes);
  (void)kel::service::config_document_well_formed("kelvanto/product-state.json", bytes);
  return 0;
}
