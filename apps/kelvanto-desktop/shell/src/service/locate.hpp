#pragma once
// The setup hook's part of the service: finding the executable, the log path, the first start
// and the managed record.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kelvanto/framework/framework.hpp"
#include "service/service_process.hpp"

namespace kel::service {

// KELVANTO_QVM_BIN as it stands; else <exe dir>/sidecar/qvm, then <parent>/Resources/sidecar/qvm
// (the first whose metadata can be read); else, in development builds only, the development
// service. Never fails: a missing executable shows when the service is started.
std::filesystem::path locate_service_executable(const std::optional<std::filesystem::path>& own_executable);
std::filesystem::path locate_service_executable();

// <state dir>/logs/tessaron-harness.log; nothing is created.
std::filesystem::path service_log_path();

struct FirstStart {
  std::filesystem::path server_path;
  std::filesystem::path log_path;
  SidecarLaunch launch;
};

// Steps of the setup hook: locate, compute the log path, start.
FirstStart start_local_service(std::uint16_t port, const std::string& api_token);
// Registers ServerProcess from the first start.
void register_service_process(fw::App& app, FirstStart started, const std::string& api_token, std::uint16_t port);

// Stops the service the setup started when the setup fails after it: nothing outlives a
// start-up that did not complete.
class StopServiceUnlessSetupCompletes {
 public:
  explicit StopServiceUnlessSetupCompletes(fw::App& app) : app_(app) {}
  ~StopServiceUnlessSetupCompletes();
  void completed() { completed_ = true; }

 private:
  fw::App& app_;
  bool completed_ = false;
};

}  // namespace kel::service
