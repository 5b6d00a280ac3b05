#pragma once
// The OS services behind the desktop commands: managed state that the setup hook registers with
// the platform's own; tests register recording fakes instead.
#include <chrono>
#include <memory>
#include <string_view>

#include "kelvanto/platform/execution_state.hpp"
#include "kelvanto/platform/opener.hpp"
#include "kelvanto/platform/title_bar.hpp"

namespace kel::desktop {

struct DesktopPlatform {
  static constexpr std::string_view state_name = "DesktopPlatform";

  std::shared_ptr<platform::ExecutionState> execution_state;
  std::shared_ptr<platform::TitleBar> title_bar;
  std::shared_ptr<platform::Opener> opener;
  // How often the keep-awake worker says again that the system is required.
  std::chrono::milliseconds keep_awake_period{30000};
};

// The platform's own services.
DesktopPlatform system_desktop_platform();

}  // namespace kel::desktop
