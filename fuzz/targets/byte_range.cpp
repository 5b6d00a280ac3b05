// The Range header of an app-scheme request against a body: a partial answer always lies
// inside the body, and cutting a served response never reads past it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kelvanto/framework/app_scheme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  bool large = in.ConsumeBool();
  std::uint64_t body_size = large ? in.ConsumeIntegral<std::uint64_t>() : in.ConsumeIntegralInRange<std::uint64_t>(0, 4096);
  std::string header = in.ConsumeRemainingBytesAsString();
  auto decision = kel::fw::decide_byte_range(header, body_size);
  if (decision.kind == kel::fw::RangeKind::Partial) {
    const auto& r = decision.range;
    if (r.length == 0 || r.first >= body_size || r.length > body_size - r.first) std::abort();
  }
  if (!large) {
    kel::fw::SchemeResponse response;
    response.status = 200;
    response.body.assign(static_cast<std::size_t>(body_size), 'x');
    auto ranged = kel::fw::apply_byte_range(std::move(response), header);
    if (ranged.response.body.size() > body_size) std::abort();
  }
  return 0;
}
