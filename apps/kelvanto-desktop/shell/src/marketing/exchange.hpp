#pragma once
// The exchange with the local service: one POST of a JSON body to /v1/marketing/analytics,
// its reply mapped to a value or a marketing error code; the Connection it names; the pairing
// of two analytics periods.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/json.hpp"
#include "marketing/errors.hpp"

namespace kel::marketing {

struct Connection {
  std::string connection_id;
  std::string profile_id;
  std::string url;
  std::vector<std::string> domains;
};

// Where the local service listens and how it is reached.
struct ServiceAddress {
  std::uint16_t port = 0;
  std::string api_token;
};

// The body as sent: compact, object members in ascending byte order of their names at every
// depth.
std::string sorted_compact(const json::Json& value);

MarketingResult<json::Json> post_marketing_analytics(const ServiceAddress& service, std::string_view identity,
                                                     const json::Json& body);

// What a reply of `status` with `body` means for the action sent (the size limit is applied by
// the caller).
MarketingResult<json::Json> read_service_reply(std::uint16_t status, std::string_view body, bool capture_periods);

MarketingResult<Connection> read_connection(const json::Json& reply);

// Pairs a complete period state with the one waiting in `slot`: none while the first period
// waits for its partner, else (first, second); "sync_failed" without a usable account.
MarketingResult<std::optional<std::pair<json::Json, json::Json>>> pair_period_results(std::optional<json::Json>& slot,
                                                                                      json::Json result);
json::Json period_captures(const std::vector<json::Json>& states);

}  // namespace kel::marketing
