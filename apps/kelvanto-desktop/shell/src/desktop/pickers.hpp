#pragma once
// The folder and file pickers as JSON answers: the chosen path(s) as text, or null when the
// user cancelled or the dialog went away without answering.
#include "kelvanto/framework/framework.hpp"

namespace kel::desktop {

// Both show the dialog and return at once; `reply` answers when the dialog does, so no
// thread waits while it is open.
void pick_folder(fw::App& app, fw::Reply reply);
void pick_material_files(fw::App& app, fw::Reply reply);

}  // namespace kel::desktop
