#pragma once
// The folder of the tray's pictures. The fallback tray host loads a picture by its path, so each
// one is a file in a folder of the runtime folder.
#include <string>
#include <string_view>

namespace kel::fw::gtk {

// "<id>-<number>.png": a picture a tray of that id writes.
bool is_tray_icon_file(std::string_view name, const std::string& id);

// Makes `dir` (and its parents) when missing and answers whether it is a folder only this user
// can change: `dir` and its parent each a real folder (no symbolic link), owned by this user and
// writable by nobody else. Pictures are written and swept only there, so a folder put in place
// by someone else, or one leading elsewhere, is never written to nor emptied.
bool own_icon_folder(const std::string& dir);

// Removes the pictures of tray `id` that a run which did not end cleanly (a crash, a kill) left
// in `dir`, once it is this user's own; nothing else there is touched. One instance runs per
// runtime folder, so those pictures are stale.
void sweep_stale_tray_icons(const std::string& dir, const std::string& id);

}  // namespace kel::fw::gtk
