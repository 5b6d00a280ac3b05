/*
 * Gives a preset locale name and counts how often it was asked. One mutex guards answer and count,
 * so answer_with may be called while another thread asks.
 */
#include "kelvanto/platform/locale.hpp"

namespace kel::platform {

FakeUserLocale::FakeUserLocale(std::optional<std::string> answer) : answer_(std::move(answer)) {}

std::optional<std::string> FakeUserLocale::default_locale_name() {
  std::lock_guard<std::mutex> l(mutex_);
  ++asked_;
  return answer_;
}

void FakeUserLocale::answer_with(std::optional<std::string> answer) {
  std::lock_guard<std::mutex> l(mutex_);
  answer_ = std::move(answer);
}

int FakeUserLocale::asked() {
  std::lock_guard<std::mutex> l(mutex_);
  return asked_;
}

}  // namespace kel::platform
