#include "app/shutdown_steps.hpp"

#include <cstdio>

#include "desktop/desktop.hpp"
#include "exports/exports.hpp"
#include "service/plugin_manager.hpp"
#include "service/service.hpp"
#include "voice/voice.hpp"

namespace kel::app {

void run_shutdown_steps(fw::App& app) {
  // A first start still installing the packaged workflow ends now and starts nothing more.
  if (auto first = app.state<service::FirstServiceStart>()) first->finish();
  if (auto local_service = app.state<service::ServerProcess>()) {
    // A community plugin change at work ends first and starts nothing behind the stop.
    service::end_plugin_change_at_exit(*local_service);
    if (auto stopped = service::stop_local_service(*local_service); !stopped)
      std::fprintf(stderr, "[kelvanto] failed to stop local service: %s\n", stopped.error().c_str());
  }
  // After the local service: the keep-awake worker ends and the system may sleep again.
  desktop::stop_keep_awake_at_exit(app);
  // No export's temporary file outlives the program.
  if (auto exports = app.state<exports::VideoExports>()) exports::discard_pending_video_exports(*exports);
  // A recording still running is released with its microphone stream.
  voice::shutdown_dictation_at_exit(app);
}

}  // namespace kel::app
