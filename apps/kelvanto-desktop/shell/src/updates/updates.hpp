#pragma once
// The updates subsystem as the rest of the program sees it: its commands, the managed
// PendingUpdate, UpdateSettings and Installer, and the channel in force for this run.
#include "bridge/command.hpp"
#include "updates/channel.hpp"
#include "updates/install.hpp"
#include "updates/pending_update.hpp"
#include "updates/release_check.hpp"

namespace kel::updates {

// The channel commands and clear_pending_update (synchronous); check_for_update,
// download_update and install_update (asynchronous).
kel::bridge::CommandGroup update_commands();

}  // namespace kel::updates
