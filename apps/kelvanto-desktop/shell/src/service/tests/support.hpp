#pragma once
// Real temp folders and the real stand-in service for the supervision tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvanto/platform/process.hpp"
#include "kelvanto/testing/loopback.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "service/service_process.hpp"

namespace kel::service::test {

// A private state folder (KELVANTO_STATE_DIR) and a copy of the stand-in with the packaged
// workflow beside it, as an installed program has them. Everything is removed at the end.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  std::filesystem::path root;
  std::filesystem::path state;    // KELVANTO_STATE_DIR
  std::filesystem::path service_home;  // state/harness
  std::filesystem::path service_bin;      // root/bin/sidecar/qvm
  std::filesystem::path log;      // state/logs/tessaron-harness.log
  std::uint16_t port;
  std::string token;
  void write(const std::filesystem::path& path, std::string_view text) const;
  std::string read(const std::filesystem::path& path) const;
  void behave(std::string_view json) const { write(service_home / "standin-behaviour.json", json); }
  std::unique_ptr<ServerProcess> start(platform::ProcessLauncher& launcher = platform::system_processes());

 private:
  kel::testing::TempDir dir_{"kel-service"};
};

// Passes every start to the system and remembers what was started.
class RecordingLauncher final : public platform::ProcessLauncher {
 public:
  Result<std::unique_ptr<platform::Process>, platform::SpawnError> spawn(const platform::ProcessSpec& spec) override;
  std::vector<platform::ProcessSpec> spawned;
  int plugin_runs() const;
};

// GET /v1/health; 0 when nothing answered.
int health_status(std::uint16_t port, const std::string& token);
// Waits (bounded) until the service answers its health check with 200.
bool wait_healthy(std::uint16_t port, const std::string& token);
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));
bool group_alive(int pgid);
// Members of a stopped service's group die asynchronously after their SIGKILL: wait for the
// group to be gone rather than checking once.
bool group_gone(int pgid);
// Waits (bounded) until the recorded service has ended on its own.
bool wait_exited(ServerProcess& service);
// Makes a folder's entries unmovable, also for root (the immutable flag); false when the
// file system cannot.
bool set_immutable(const std::filesystem::path& folder, bool on);
std::vector<std::string> lines_of(const std::string& text);
std::vector<std::string> proc_strings(int pid, const char* file);  // cmdline or environ
int child_pid(const ServerProcess& service);

}  // namespace kel::service::test
