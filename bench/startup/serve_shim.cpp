// Hands the packaged table, kel::assets::serve_asset and the built-in start-up brand to the C baseline.
#include "serve_shim.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "kelvanto/assets/packaged.hpp"
#include "kelvanto/assets/serve.hpp"
#include "branding/logo_choice.hpp"
#include "branding/startup_brand.hpp"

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

extern "C" const char* bench_startup_brand_script(void) {
  // The same global the program's main window sets (its other globals only matter once the
  // page talks to the service, after the first screen).
  static const std::string script = "window.__KELVANTO_STARTUP_BRAND__=" +
                                    kel::json::compact(kel::branding::to_json(kel::branding::default_startup_brand())) +
                                    ";";
  return script.c_str();
}
