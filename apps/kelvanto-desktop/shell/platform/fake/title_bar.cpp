/*
 * Records title-bar calls and can refuse one of them.
 */
#include "kelvanto/platform/title_bar.hpp"

namespace kel::platform {

FakeTitleBar::FakeTitleBar(std::optional<std::size_t> fail_at, std::string error)
    : fail_at_(fail_at), error_(std::move(error)) {}

Status FakeTitleBar::set_attribute(const std::string& window_label, std::uint32_t attribute, std::uint32_t value) {
  std::lock_guard<std::mutex> l(mutex_);
  calls_.push_back({window_label, attribute, value});
  // The call is already counted, which makes fail_at_ 1-based: with 2 the second call is recorded
  // and refused, and the third succeeds.
  if (fail_at_ && calls_.size() == *fail_at_) return fail(error_);
  return {};
}

std::vector<TitleBarCall> FakeTitleBar::calls() {
  std::lock_guard<std::mutex> l(mutex_);
  return calls_;
}

}  // namespace kel::platform
