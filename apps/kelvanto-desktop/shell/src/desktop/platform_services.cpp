/*
 * Builds the bundle of real system services, leaving keep_awake_period at its default of 30000 ms.
 */
#include "desktop/platform_services.hpp"

namespace kel::desktop {

DesktopPlatform system_desktop_platform() {
  return {platform::system_execution_state(), platform::system_title_bar(), platform::system_opener()};
}

}  // namespace kel::desktop
