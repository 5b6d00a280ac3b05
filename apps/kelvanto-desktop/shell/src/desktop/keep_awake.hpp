#pragma once
// Keep-awake: a worker thread that tells the system it is required until it is stopped, the
// managed slot that holds at most one worker, and desktop.json that remembers the choice.
#include <string_view>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kelvanto/core/lock.hpp"
#include "kelvanto/framework/framework.hpp"
#include "desktop/platform_services.hpp"
#include "kelvanto/platform/execution_state.hpp"

namespace kel::desktop {

inline constexpr const char* kDesktopSettingsFile = "desktop.json";

class KeepAwakeWorker {
 public:
  KeepAwakeWorker(KeepAwakeWorker&& other) noexcept = default;
  KeepAwakeWorker& operator=(KeepAwakeWorker&& other) noexcept;
  // Releasing a worker stops it first, so its thread never outlives the handle.
  ~KeepAwakeWorker();

  // Sets the stop flag, wakes the worker and waits for its thread. The worker waits on the flag
  // rather than sleeping through its period, so this returns as soon as the thread has cleared
  // the requirement.
  void stop();

 private:
  friend KeepAwakeWorker start_keep_awake_worker(std::shared_ptr<platform::ExecutionState>,
                                                 std::chrono::milliseconds);
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
  };
  KeepAwakeWorker(std::shared_ptr<Shared> shared, std::thread thread);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Starts the worker, which tells `state` every `period`. A thread that cannot be started stops
// the program ("failed to spawn thread").
KeepAwakeWorker start_keep_awake_worker(std::shared_ptr<platform::ExecutionState> state,
                                        std::chrono::milliseconds period);
void stop_keep_awake_worker(KeepAwakeWorker& worker);

// The managed state: keep-awake is on exactly when it holds a worker, which uses the slot's
// execution state and period.
struct KeepAwakeSlot {
  static constexpr std::string_view state_name = "KeepAwakeSlot";

  explicit KeepAwakeSlot(const DesktopPlatform& services)
      : execution_state(services.execution_state), period(services.keep_awake_period) {}

  std::shared_ptr<platform::ExecutionState> execution_state;
  std::chrono::milliseconds period;
  PoisonLock<std::optional<KeepAwakeWorker>> worker;
};

// Whether desktop.json in `state_dir` holds an object whose "keep_awake" is the boolean true.
// Anything else, a missing or unreadable file included, means off.
bool keep_awake_requested(const std::filesystem::path& state_dir);

// The slot for the setup hook: holding a started worker when desktop.json asks for one.
std::shared_ptr<KeepAwakeSlot> keep_awake_at_start(const DesktopPlatform& services);

// The exit path: takes the worker out of the slot, if both exist, and stops it.
void stop_keep_awake_at_exit(fw::App& app);

// The bodies of set_keep_awake and get_keep_awake: whether a worker runs afterwards.
bool set_keep_awake(KeepAwakeSlot& slot, bool enabled);
bool get_keep_awake(KeepAwakeSlot& slot);

}  // namespace kel::desktop
