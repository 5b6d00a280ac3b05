#pragma once
// The updates subsystem as the rest of the program sees it: the channel commands and
// clear_pending_update, the managed PendingUpdate, and the channel in force for this run.
#include "bridge/command.hpp"
#include "updates/channel.hpp"
#include "updates/pending_update.hpp"

namespace kel::updates {

// get_update_channel, set_update_channel and clear_pending_update (all synchronous).
kel::bridge::CommandGroup update_commands();

}  // namespace kel::updates
