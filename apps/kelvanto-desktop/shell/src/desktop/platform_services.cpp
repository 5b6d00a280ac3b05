#include "desktop/platform_services.hpp"

#include <mutex>

namespace kel::desktop {

namespace {

std::mutex g_mutex;
DesktopPlatform g_override;

}  // namespace

DesktopPlatform desktop_platform() {
  DesktopPlatform services;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    services = g_override;
  }
  if (!services.execution_state) services.execution_state = platform::system_execution_state();
  if (!services.title_bar) services.title_bar = platform::system_title_bar();
  if (!services.opener) services.opener = platform::system_opener();
  return services;
}

void use_desktop_platform(DesktopPlatform services) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_override = std::move(services);
}

}  // namespace kel::desktop
