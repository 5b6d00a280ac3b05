#pragma once
// The local agent service as a child of the desktop: its managed record, the start with its
// command line, environment and log, the stop of its whole process tree, and the restart.
#include <atomic>
#include <string_view>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelvanto/core/lock.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/platform/process.hpp"

namespace kel::service {

inline constexpr std::string_view kLogFileName = "tessaron-harness.log";
inline constexpr std::string_view kPreviousLogFileName = "tessaron-harness.log.old";
inline constexpr std::string_view kDidNotExit = "sidecar did not exit";

// The started service. Releasing it stops its process tree first; a failed stop is one line
// on standard error.
class SidecarChild {
 public:
  explicit SidecarChild(std::unique_ptr<platform::Process> process) : process_(std::move(process)) {}
  ~SidecarChild();
  SidecarChild(const SidecarChild&) = delete;
  SidecarChild& operator=(const SidecarChild&) = delete;

  platform::Process& process() { return *process_; }
  int id() const { return process_->id(); }
  bool stopped = false;

 private:
  std::unique_ptr<platform::Process> process_;  // holds the writing end of the service's stdin
};

struct SidecarLaunch {
  std::unique_ptr<SidecarChild> child;
  std::optional<std::string> error;
  bool log_available = false;
};

// How long a stop waits after each signal before it escalates (TERM, then KILL).
inline constexpr std::chrono::milliseconds kStopGrace{1000};

struct ServerProcess {
  static constexpr std::string_view state_name = "ServerProcess";

  ServerProcess(std::filesystem::path server_path, std::filesystem::path log_path, std::string api_token,
                std::uint16_t port, SidecarLaunch launch,
                platform::ProcessLauncher& launcher = platform::system_processes());

  const std::filesystem::path server_path;
  const std::filesystem::path log_path;
  const std::string api_token;
  const std::uint16_t port;
  // Each mutable field has a lock of its own; log_available is the innermost of any nesting.
  PoisonLock<std::unique_ptr<SidecarChild>> child;
  PoisonLock<std::optional<std::string>> spawn_error;
  PoisonLock<bool> log_available;
  platform::ProcessLauncher& launcher;
  // While the first start installs the packaged workflow on its own thread: that start brings
  // the service up when it is done, so a restart meanwhile only stops what runs.
  std::atomic<bool> first_start_pending{false};
  // Set when the program is ending: a community plugin change at work has its plugin manager
  // ended and starts nothing more.
  std::atomic<bool> ending{false};
  // The community plugin manager at work, if any, so that the exit can end it at once.
  std::mutex plugin_manager_mutex;
  platform::Process* plugin_manager = nullptr;
  // One community plugin change at a time in this program, from its wait for the state folder
  // to its restart of the service, so that none stops the service under another's restart.
  std::timed_mutex plugin_change;
  // From a change's stop of the service to its restart: the change brings the service back, so
  // a restart meanwhile starts nothing under its plugin manager.
  std::atomic<bool> plugin_change_at_work{false};

  std::filesystem::path previous_log_path() const { return log_path.parent_path() / kPreviousLogFileName; }
};

// Starts the service: the packaged workflow first, then the log, then the process. Never fails
// as a whole; exactly one of child and error is present.
SidecarLaunch spawn_local_service(const std::filesystem::path& server_path, const std::filesystem::path& log_path,
                                  std::uint16_t port, const std::string& api_token,
                                  platform::ProcessLauncher& launcher = platform::system_processes());

// TERM to the tree (its group and what left it), up to kStopGrace for the service to end, then
// KILL to the tree and up to kStopGrace again; whatever is left of the tree is killed once the
// service has ended.
Status stop_service_tree(SidecarChild& child);

// Without waiting: none while the service runs; its status once it ended (after ending what is
// left of its tree).
Result<std::optional<platform::ExitStatus>> poll_service_exit(SidecarChild& child);

Status stop_local_service(ServerProcess& service);
// `by_plugin_change`: the restart that ends a community plugin change (any other restart while
// a change is at work leaves the service to it).
Status restart_local_service(ServerProcess& service, bool by_plugin_change = false);
// Stores a start in ServerProcess, each part under its own lock, one at a time: the error, the
// log flag, then the child (one still in the slot is released, and so stopped). Success when a
// child was started; else the start's error.
// With `unless` set when the slot is taken (a plugin change has stopped the service meanwhile),
// a started child is stopped rather than stored, and the start still counts as a success.
Status store_service_launch(ServerProcess& service, SidecarLaunch launch, const std::atomic<bool>* unless = nullptr);

// A bare program name counts as present; any other path must name a regular file (links
// followed).
bool executable_present(const std::filesystem::path& server_path);

// The state directory's "harness" folder, the service's home.
std::filesystem::path service_home_dir(const std::filesystem::path& state_dir);

}  // namespace kel::service
