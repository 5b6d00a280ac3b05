/*
 * Keeps the flags of each call in order under a mutex; calls() hands out a copy.
 */
#include "kelvanto/platform/execution_state.hpp"

namespace kel::platform {

void FakeExecutionState::set(std::uint32_t flags) {
  std::lock_guard<std::mutex> l(mutex_);
  calls_.push_back(flags);
}

std::vector<std::uint32_t> FakeExecutionState::calls() {
  std::lock_guard<std::mutex> l(mutex_);
  return calls_;
}

}  // namespace kel::platform
