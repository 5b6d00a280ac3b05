#pragma once
// The workflow package shipped beside the service executable, installed into the service's
// profile before each start, and the guard that puts installations off while a local video
// run is queued, paused or running.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/platform/process.hpp"

namespace kel::service {

inline constexpr std::string_view kWorkflowBusy = "WORKFLOW_UPDATE_BUSY";
inline constexpr std::string_view kServiceExecutableMissing = "the local service executable is missing";
// One line in the source, so the sentence can be found as it is shown.
// clang-format off
inline constexpr std::string_view kBundledWorkflowInstallFailed = "Bundled workflow installation failed. Check the network and restart the local service; saved tasks are retained.";
// clang-format on

struct Release {
  std::string package;
  std::string version;
  std::string file;
  std::string sha256;
};

Result<Release> embedded_release();

// Success when no local run blocks an update; else one text (kWorkflowBusy for a busy run).
Status check_workflow_update_busy(const std::filesystem::path& state_dir);
Result<std::vector<std::filesystem::path>> list_workflow_dirs(const std::filesystem::path& folder);
Result<kel::json::Node> read_json_file(const std::filesystem::path& path);

// The plugin manager gets this long before its group is killed; a run over it counts as a
// failed installation.
inline constexpr std::chrono::minutes kPluginManagerLimit{10};

// The state folder's own lock (flock on the folder), held while a plugin manager writes the
// service's profile (the packaged workflow's install, a community plugin change): one at a time
// writes there, whichever program started it. Released when this process ends, however it ends.
class StateFolderLock {
 public:
  StateFolderLock() = default;
  StateFolderLock(const StateFolderLock&) = delete;
  StateFolderLock& operator=(const StateFolderLock&) = delete;
  ~StateFolderLock();

  // Waits for the lock, or until `cancel` is set (the program is ending).
  Status take(const std::filesystem::path& state_dir, const std::atomic<bool>* cancel);

 private:
  int fd_ = -1;
};

// `cancel`, when given and set, ends a plugin manager at work and fails the install.
Status install_bundled_workflows(const std::filesystem::path& server_path, const std::filesystem::path& state_dir,
                                 platform::ProcessLauncher& launcher = platform::system_processes(),
                                 const std::atomic<bool>* cancel = nullptr);
Status add_bundled_workflow_plugin(const std::filesystem::path& server_path, const std::filesystem::path& state_dir,
                                   const std::filesystem::path& staged, platform::ProcessLauncher& launcher,
                                   const std::atomic<bool>* cancel = nullptr);
bool verify_workflow_activation(const std::filesystem::path& profile, const Release& release,
                                const std::filesystem::path& staged);
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Lower-case hexadecimal SHA-256.
std::string sha256_hex(std::string_view bytes);

// Waits for a started child under a time limit; a child over it, or one still at work when
// `cancel` is set (the program is ending), has its group killed.
Result<platform::ExitStatus> wait_with_limit(platform::Process& process, std::chrono::milliseconds limit,
                                             const std::atomic<bool>* cancel = nullptr);

}  // namespace kel::service
