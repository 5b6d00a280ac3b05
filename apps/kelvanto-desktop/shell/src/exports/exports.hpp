#pragma once
// Results export and artifact access as the rest of the program sees it.
//   setup hook:  app.manage(std::make_shared<VideoExports>())
//   exit:        discard_pending_video_exports (no temporary file outlives the program)
//   main window close, tray quit: close_contract_portal_window
#include "bridge/command.hpp"
#include "exports/contract_portal.hpp"
#include "exports/video_export.hpp"

namespace kel::exports {

// The video export sessions, open_saved_video, read_video_artifact, export_knowledge_original,
// save_media_result, save_contract_file, save_transcript and open_contract_portal.
kel::bridge::CommandGroup exports_commands();

}  // namespace kel::exports
