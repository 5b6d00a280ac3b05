/*
 * Turns a connector failure into JSON, adding the detail member only when set.
 */
#include "marketing/errors.hpp"

namespace kel::marketing {

json::Json error_json(const MarketingBrowserError& error) {
  json::Json out = json::Json::object();
  out["code"] = error.code;
  if (error.detail) out["detail"] = *error.detail;
  return out;
}

}  // namespace kel::marketing
