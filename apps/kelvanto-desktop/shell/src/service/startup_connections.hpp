#pragma once
// Which processes listen on the service port and which are connected to it, from the system's
// connection listing; written into the service log by the diagnostics.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelvanto/core/json.hpp"
#include "kelvanto/platform/loopback_connections.hpp"

namespace kel::service {

inline constexpr std::chrono::seconds kListingDeadline{3};
inline constexpr std::size_t kListingCap = 1024 * 1024;
inline constexpr std::size_t kMaxRows = 32;

// {"outcome": "collected", "rows": [...], "truncated": bool}, keys sorted.
kel::json::Json parse_netstat_connections(std::string_view output, std::uint16_t port);

kel::json::Json collect_loopback_connections(std::uint16_t port, platform::ConnectionLister& lister);

}  // namespace kel::service
