#pragma once
// The page's start-up measurements, written into the service log as "startup_request" lines.
#include <cstdint>
#include <optional>
#include <string>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/result.hpp"
#include "service/service_process.hpp"

namespace kel::service {

struct StartupEvent {
  std::string stage;    // "health" or "account"
  std::string outcome;  // "begin", "ok", "timeout", ...
  std::uint32_t attempt = 0;
  std::uint32_t elapsed_ms = 0;
  std::optional<std::uint16_t> status;
};

// An object with exactly the five known keys (status optional) or an array of five.
Result<StartupEvent> decode_startup_event(const kel::json::Node& node);

// Appends the event's line to the existing log: "Cannot open startup log" or
// "Cannot write startup log" on failure.
Status record_startup_event(const ServerProcess& service, const StartupEvent& event);

}  // namespace kel::service
