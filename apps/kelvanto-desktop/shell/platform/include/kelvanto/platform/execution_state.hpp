#pragma once
// Telling the system that it must not go to sleep while the program works. The flags are the
// Windows execution-state values the keep-awake worker passes; each platform maps them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kel::platform {

inline constexpr std::uint32_t kEsContinuous = 0x80000000u;
inline constexpr std::uint32_t kEsSystemRequired = 0x00000001u;

class ExecutionState {
 public:
  virtual ~ExecutionState() = default;
  // kEsContinuous | kEsSystemRequired holds the requirement until kEsContinuous alone clears it.
  // The outcome is not examined by callers, so there is nothing to answer.
  virtual void set(std::uint32_t flags) = 0;
};

// Linux: a logind "idle" inhibitor over the system bus, held while the system is required; where
// there is no logind, a no-op that says so once on standard error.
std::shared_ptr<ExecutionState> system_execution_state();

// Records every call's flags, for tests.
class FakeExecutionState : public ExecutionState {
 public:
  void set(std::uint32_t flags) override;
  std::vector<std::uint32_t> calls();

 private:
  std::mutex mutex_;
  std::vector<std::uint32_t> calls_;
};

}  // namespace kel::platform
