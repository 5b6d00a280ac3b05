#pragma once
// The OS services behind the desktop commands. The program uses the platform's own; tests put
// recording fakes in their place for the length of a test.
#include <chrono>
#include <memory>

#include "kelvanto/platform/execution_state.hpp"
#include "kelvanto/platform/opener.hpp"
#include "kelvanto/platform/title_bar.hpp"

namespace kel::desktop {

struct DesktopPlatform {
  std::shared_ptr<platform::ExecutionState> execution_state;
  std::shared_ptr<platform::TitleBar> title_bar;
  std::shared_ptr<platform::Opener> opener;
  // How often the keep-awake worker says again that the system is required.
  std::chrono::milliseconds keep_awake_period{30000};
};

// The services in use: those given to use_desktop_platform, else the platform's own.
DesktopPlatform desktop_platform();

// Replaces the services (a missing member keeps the platform's own); an empty value restores
// the platform's own.
void use_desktop_platform(DesktopPlatform services);

}  // namespace kel::desktop
