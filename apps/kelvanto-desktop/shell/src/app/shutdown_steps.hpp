#pragma once
#include "kelvanto/framework/framework.hpp"

namespace kel::app {

// In order: stop the local service (a failure is one line on standard error), then stop the
// keep-awake worker. Each step looks up its state and skips what was never registered.
void run_shutdown_steps(fw::App& app);

}  // namespace kel::app
