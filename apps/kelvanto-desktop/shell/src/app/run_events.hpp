#pragma once
#include "kelvanto/framework/framework.hpp"

namespace kel::app {

// Lets go of what runs beside the windows (the local service, the keep-awake worker) when
// the program is asked to exit and when it exits; every other run event is left alone.
void on_run_event(fw::App& app, const fw::RunEvent& event);

}  // namespace kel::app
