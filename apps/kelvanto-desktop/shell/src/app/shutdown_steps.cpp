#include "app/shutdown_steps.hpp"

namespace kel::app {

void run_shutdown_steps(fw::App& app) {
  (void)app;
}

}  // namespace kel::app
