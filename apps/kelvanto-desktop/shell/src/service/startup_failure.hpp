#pragma once
// Why the page cannot reach the local service: the StartupFailure record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/result.hpp"
#include "service/service_process.hpp"

namespace kel::service {

struct StartupFailure {
  std::string status;  // "failed" or "starting" ("sidecar_unreachable", "sidecar_preparing")
  std::string code;
  std::optional<std::string> detail;
  std::string server_path;
  std::string log_path;
  std::string previous_log_path;
  bool log_available = false;
  std::uint16_t port = 0;
  std::vector<std::string> repairable_files;
};

kel::json::Json to_json(const StartupFailure& failure);

// Decides the code from the executable, the latest start and the child. Fails only on an
// unusable lock of ServerProcess.
Result<StartupFailure> local_service_status(ServerProcess& service);

// "exit status: exit code: 3"
std::string exit_detail(const platform::ExitStatus& status);

}  // namespace kel::service
