#pragma once
// One marketing_browser call from admission to its answer: the caller and view-id checks, the
// view-slot actions, and the session actions under the session lock.
#include <filesystem>
#include <string_view>

#include "kelvanto/framework/framework.hpp"
#include "marketing/exchange.hpp"
#include "marketing/request.hpp"
#include "marketing/store.hpp"

namespace kel::marketing {

struct MarketingContext {
  fw::App& app;
  MarketingStore& store;
  ServiceAddress service;
  // The state directory; profile folders go under marketing-webview in it.
  std::filesystem::path state_dir;
};

MarketingResult<json::Json> run_marketing_browser(MarketingContext& context, std::string_view caller_label,
                                                  const Request& request);

// The detail of a reader's failure: phase/kind/HTTP status/response code.
std::string sync_failure_detail(const json::Json& result);

}  // namespace kel::marketing
