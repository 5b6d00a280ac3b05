#pragma once
// Desktop branding: the page's brand in the main window, the tray, the shortcuts and the brand
// file, and the built-in brand at start.
#include "branding/apply_brand.hpp"
#include "branding/brand_file.hpp"
#include "branding/logo_choice.hpp"
#include "branding/shortcut_icon.hpp"
#include "branding/startup_brand.hpp"
#include "bridge/command.hpp"

namespace kel::branding {

kel::bridge::CommandGroup branding_commands();

}  // namespace kel::branding
