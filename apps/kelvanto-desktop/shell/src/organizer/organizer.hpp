#pragma once
// The file organizer as the rest of the program sees it: its managed state, registered once by
// the setup hook (`app.manage(std::make_shared<kel::organizer::OrganizerPlans>())`), the
// settling of runs a crash cut short (`settle_interrupted_journals`, at start), and its four
// commands.
#include "bridge/command.hpp"
#include "file_organization.hpp"
#include "journal_store.hpp"

namespace kel::organizer {

// plan_file_organization, execute_file_organization, undo_file_organization and
// get_file_organizer_history; all synchronous.
kel::bridge::CommandGroup organizer_commands();

}  // namespace kel::organizer
