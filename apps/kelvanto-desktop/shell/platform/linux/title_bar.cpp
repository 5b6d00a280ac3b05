/*
 * Accepts title bar attributes and does nothing with them, reporting success, through one
 * stateless object that all callers share.
 */
#include "kelvanto/platform/title_bar.hpp"

namespace kel::platform {

namespace {

class NoTitleBar : public TitleBar {
 public:
  Status set_attribute(const std::string&, std::uint32_t, std::uint32_t) override { return {}; }
};

}  // namespace

std::shared_ptr<TitleBar> system_title_bar() {
  static const auto bar = std::make_shared<NoTitleBar>();
  return bar;
}

}  // namespace kel::platform
