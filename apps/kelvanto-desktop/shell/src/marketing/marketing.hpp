#pragma once
// The marketing data connector as the rest of the program sees it.
//   setup hook:  app.manage(std::make_shared<MarketingStore>())
#include "bridge/command.hpp"
#include "marketing/store.hpp"

namespace kel::marketing {

// marketing_browser.
kel::bridge::CommandGroup marketing_commands();

}  // namespace kel::marketing
