/*
 * Records each target before deciding the result, so refused opens are listed too. An empty error_
 * means success, so fail_with("") ends the failing.
 */
#include "kelvanto/platform/opener.hpp"

namespace kel::platform {

Status FakeOpener::open(const std::string& target) {
  std::lock_guard<std::mutex> l(mutex_);
  opened_.push_back(target);
  if (!error_.empty()) return fail(error_);
  return {};
}

void FakeOpener::fail_with(std::string error) {
  std::lock_guard<std::mutex> l(mutex_);
  error_ = std::move(error);
}

std::vector<std::string> FakeOpener::opened() {
  std::lock_guard<std::mutex> l(mutex_);
  return opened_;
}

}  // namespace kel::platform
