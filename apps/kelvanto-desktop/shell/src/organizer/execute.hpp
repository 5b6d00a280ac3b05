#pragma once
// Carrying out a preview and undoing it. Every file is tested again against the disk before
// the first one moves; a move never replaces anything; a failed move puts back the files moved
// before it.
#include <filesystem>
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

Status recheck_plan_item(const OrganizationItem& item, CategoryFolders& folders);
// Makes the folder of `category` unless a real one is there; `folders` then holds it open.
Status ensure_category_folder(FileOps& ops, CategoryFolders& folders, std::string_view category);
// Moves a file only if nothing exists at `to`.
Status move_no_clobber(FileOps& ops, const Place& from, const Place& to);

Result<OrganizationJournal> execute_organization_plan(FileOps& ops, const OrganizationPlan& plan,
                                                      std::string_view journal_id);
Status restore_from_journal(FileOps& ops, const OrganizationJournal& journal);

}  // namespace kel::organizer
