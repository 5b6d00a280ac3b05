#include "app/shutdown_steps.hpp"

#include "desktop/desktop.hpp"

namespace kel::app {

void run_shutdown_steps(fw::App& app) {
  // After the local service: the keep-awake worker ends and the system may sleep again.
  desktop::stop_keep_awake_at_exit(app);
}

}  // namespace kel::app
