#include "kelvanto/platform/execution_state.hpp"

#include <windows.h>

namespace kel::platform {

namespace {

class WindowsExecutionState : public ExecutionState {
 public:
  // The flags are the system's own values; its answer (the previous state) is not needed.
  void set(std::uint32_t flags) override { (void)::SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags)); }
};

}  // namespace

std::shared_ptr<ExecutionState> system_execution_state() {
  static const auto state = std::make_shared<WindowsExecutionState>();
  return state;
}

}  // namespace kel::platform
