/*
 * Runs the shutdown steps on ExitRequested and again on Exit, so they must bear repetition.
 */
#include "app/run_events.hpp"

#include "app/shutdown_steps.hpp"

namespace kel::app {

void on_run_event(fw::App& app, const fw::RunEvent& event) {
  if (event.kind != fw::RunEvent::Kind::ExitRequested && event.kind != fw::RunEvent::Kind::Exit) return;
  run_shutdown_steps(app);
}

}  // namespace kel::app
