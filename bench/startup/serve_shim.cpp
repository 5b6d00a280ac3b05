// Hands the packaged table and kel::assets::serve_asset to the C baseline.
#include "serve_shim.h"

#include <cstdlib>
#include <cstring>

#include "kelvanto/assets/packaged.hpp"
#include "kelvanto/assets/serve.hpp"

extern "C" BenchResponse bench_serve(const char* path) {
  auto served = kel::assets::serve_asset(kel::assets::packaged_asset_table(), path ? path : "");
  BenchResponse r{};
  r.status = served.status;
  std::strncpy(r.content_type, served.content_type.c_str(), sizeof r.content_type - 1);
  r.size = served.body.size();
  r.data = static_cast<unsigned char*>(std::malloc(r.size ? r.size : 1));
  if (r.size) std::memcpy(r.data, served.body.data(), r.size);
  return r;
}
