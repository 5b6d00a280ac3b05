#pragma once
// The folder and file pickers as JSON answers: the chosen path(s) as text, or null when the
// user cancelled or the dialog went away without answering.
#include <string>

#include "kelvanto/framework/framework.hpp"

namespace kel::desktop {

// Both wait on the calling thread until the dialog answers.
std::string pick_folder(fw::App& app);
std::string pick_material_files(fw::App& app);

}  // namespace kel::desktop
