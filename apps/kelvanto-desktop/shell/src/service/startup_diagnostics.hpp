#pragma once
// The start-up diagnostics: the failure record for the page and, for a running but
// unreachable service, three loopback probes whose results go only into the service log.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/runtime.hpp"
#include "kelvanto/platform/loopback_connections.hpp"
#include "service/service_process.hpp"
#include "service/startup_failure.hpp"

namespace kel::service {

inline constexpr std::chrono::milliseconds kTcpProbeTimeout{1500};
inline constexpr std::chrono::milliseconds kHttpProbeTimeout{2500};

// The name of the error category of a system error number ("ConnectionRefused").
std::string_view error_kind_name(int os_error);

kel::json::Json probe_loopback_tcp(std::uint16_t port);

struct HttpProbe {
  kel::json::Json result;
  std::uint64_t elapsed_ms = 0;
};
HttpProbe probe_loopback_http(std::uint16_t port, const std::string& token);

kel::json::Json run_loopback_probe(std::uint16_t port, const std::string& token, Runtime& runtime,
                                   platform::ConnectionLister& lister);

// "port 3080 is in use by process 1234 (python3)": the listeners on `port`, from the system's
// connection listing; none when there is none or the listing failed.
std::optional<std::string> port_holders_text(std::uint16_t port, platform::ConnectionLister& lister);

// The command's body: the record, its log line, and the probes for "sidecar_unreachable"; a
// service that exited has the holders of its port added to the detail.
Result<StartupFailure> get_startup_diagnostics(ServerProcess& service, Runtime& runtime,
                                               platform::ConnectionLister& lister = platform::system_connection_lister());

}  // namespace kel::service
