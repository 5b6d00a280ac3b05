#pragma once
// Carrying out a preview and undoing it. Every file is tested again against the disk before
// the first one moves; a move never replaces anything; a failed move puts back the files moved
// before it.
#include <filesystem>
#include <functional>
#include <string_view>

#include "file_ops.hpp"
#include "kelvanto/core/result.hpp"
#include "records.hpp"
#include "scan.hpp"

namespace kel::organizer {

inline constexpr std::string_view kRootChangedText = "The selected organizer folder changed";
inline constexpr std::string_view kOccupiedText = "Files cannot be restored because an original path is occupied";
inline constexpr std::string_view kOrganizedFileChangedText =
    "Files cannot be restored because an organized file changed";
// Ends a failed run's message when some moved files could not be put back.
inline constexpr std::string_view kStrandedText = "; these files could not be moved back and remain at: ";

Status recheck_plan_item(const OrganizationItem& item, CategoryFolders& folders);
// Makes the folder of `category` unless a real one is there; `folders` then holds it open.
// `created`, when given, tells whether this call made it.
Status ensure_category_folder(FileOps& ops, CategoryFolders& folders, std::string_view category,
                              bool* created = nullptr);
// Moves a file only if nothing exists at `to`.
Status move_no_clobber(FileOps& ops, const Place& from, const Place& to);

// Called once every check has passed and before the first category folder is made, with the
// journal of every move the run will try and of the folders it will make (completed at the
// call's time); its message ends the run with nothing changed.
using BeforeMoves = std::function<Status(const OrganizationJournal& planned)>;

Result<OrganizationJournal> execute_organization_plan(FileOps& ops, const OrganizationPlan& plan,
                                                      std::string_view journal_id,
                                                      const BeforeMoves& before_moves = {});
// Resumable: a move whose file is already back at its source (same size and last-write time
// as the journal says, and nothing else left at its destination) counts as put back, so an
// undo cut short by a crash, or the journal of a run cut short, can be restored again.
Status restore_from_journal(FileOps& ops, const OrganizationJournal& journal);
// After a restore: removes each category folder the journal's run made that is empty now. A
// folder holding anything, or no longer a folder, stays; nothing here fails the undo.
void remove_created_folders(FileOps& ops, const OrganizationJournal& journal);

}  // namespace kel::organizer
