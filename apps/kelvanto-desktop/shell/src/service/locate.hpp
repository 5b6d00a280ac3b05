#pragma once
// The setup hook's part of the service: finding the executable, the log path, the first start
// and the managed record.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

// The setup hook's start of the service. Installing the packaged workflow may wait minutes for
// the plugin manager, so it runs on a thread of its own while the window shows and the loop
// runs; the service process itself is started on the main thread once the install is done (its
// parent-death signal belongs to the thread that starts it) and stored in ServerProcess as a
// restart stores its start. Until then ServerProcess holds no child and no start error.
class FirstServiceStart {
 public:
  static constexpr std::string_view state_name = "FirstServiceStart";
  ~FirstServiceStart() { finish(); }

  void begin(fw::App& app, std::shared_ptr<ServerProcess> service);
  // At exit, or when the setup fails: a running install is ended (its plugin manager's process
  // group killed), the thread waited for, and the service is no longer started.
  void finish();

 private:
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// Registers ServerProcess with no service yet (executable and log path located here) and
// begins its first start.
void start_local_service(fw::App& app, std::uint16_t port, const std::string& api_token);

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
