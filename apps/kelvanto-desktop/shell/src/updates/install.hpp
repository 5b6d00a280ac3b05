#pragma once
// Installing a verified release on Linux: the asset is the program's install tree as a
// gzip-compressed tar. It is unpacked beside the running tree, flushed to disk and exchanged
// with the running tree in one step, so the install path always holds a whole tree. The new
// program then has to confirm its start; until it does, the previous tree waits as
// ".<tree>.update-previous" and a guard process puts it back when the new program ends or stays
// silent.
//
// Beside the install folder "<tree>", an install in progress leaves:
//   .<tree>.update-XXXXXX          the staging folder (the new tree, then briefly the old one)
//   .<tree>.update-journal         {"version": the new version, "staged": the staging folder's name,
//                                  "previous": the previous tree's folder name}
//   .<tree>.update-journal.tmpXXXXXX  the journal while it is written
//   .<tree>.update-rollback        the journal, once the guard has decided to roll back
//   .<tree>.update-previous        the old tree while the new one is on probation
// Installs of older versions kept the old tree as "<tree>.previous" and wrote no "previous"; a
// folder of that name is handled only for such a journal (or a missing install folder).
// The journal is the commit record: while it exists the new tree is not confirmed, and a start
// of the program without a guard restores the old tree. The new program commits by removing it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvanto/core/result.hpp"

namespace kel::updates {

// The file every install tree holds, naming its version (one line).
inline constexpr std::string_view kTreeVersionFile = "VERSION";
// The first argument that makes the program the guard of an update (never given by a user).
inline constexpr std::string_view kGuardArgument = "--update-guard";
// Set for a new program on probation: the descriptor its confirmation is written to.
inline constexpr std::string_view kConfirmFdVariable = "KELVANTO_UPDATE_CONFIRM_FD";
// Set for the previous program started again after a rollback: why the update failed.
inline constexpr std::string_view kInstallFailedVariable = "KELVANTO_UPDATE_INSTALL_FAILED";
// Why an update failed when a start found its install cut short and kept the version before it.
// clang-format off
inline constexpr std::string_view kInstallInterruptedText = "Update installation failed: the installation was interrupted, so the current version was kept.";
// clang-format on
// Set for the install path's program that a start which repaired an interrupted install handed
// over to, so that one never hands over again.
inline constexpr std::string_view kRecoveredVariable = "KELVANTO_UPDATE_RECOVERED";
// Installs that cannot succeed where this program is installed, whatever is tried again: what
// failed and what to do. The page tells them by their common head and offers no retry.
// clang-format off
inline constexpr std::string_view kInstallImpossibleHead = "Updates cannot be installed here: ";
inline constexpr std::string_view kInstallFolderNotWritable = "Updates cannot be installed here: this account may not change the folder Kelvanto is installed in. Reinstall Kelvanto in a folder you can change, or update it with an account that can.";
inline constexpr std::string_view kInstallNoFolderSwap = "Updates cannot be installed here: the file system Kelvanto is installed on cannot swap two folders in one step. Reinstall Kelvanto on another file system to receive updates.";
// clang-format on
// How long a new program has to confirm its start.
inline constexpr std::chrono::seconds kConfirmLimit{120};

std::filesystem::path previous_tree(const std::filesystem::path& install_dir);
std::filesystem::path install_journal(const std::filesystem::path& install_dir);
std::filesystem::path rollback_journal(const std::filesystem::path& install_dir);

// Unpacks `asset` into a new private folder beside `install_dir`, checks that it is a tree of
// `version` and flushes it to disk; answers the folder. Nothing of the running tree is touched.
Result<std::filesystem::path> stage_release_tree(const std::filesystem::path& asset,
                                                 const std::filesystem::path& install_dir, std::string_view version);

// Writes the journal, exchanges the staged tree with the running one in one step and moves the
// old tree to "<tree>.previous". On failure the running tree is in place and the staged folder
// is removed.
Status swap_release_tree(const std::filesystem::path& staged, const std::filesystem::path& install_dir,
                         std::string_view version);

// Puts whatever an interrupted install left back into order: a missing install folder comes
// back from "<tree>.previous"; an unconfirmed new tree is exchanged for the old one; staging
// folders, the previous tree and the journal are removed. Answers one line per thing done;
// `tree_changed` tells whether the install folder now holds another tree than before;
// `install_begun` whether an install that never completed was found (its journal, or its
// staging folder), as against leftovers of an install that was confirmed.
std::vector<std::string> recover_interrupted_install(const std::filesystem::path& install_dir,
                                                     bool* tree_changed = nullptr, bool* install_begun = nullptr);

// The install folder this program belongs to: the folder of its executable when it holds a
// VERSION file, or the install folder a "<tree>.previous" it runs from was moved out of.
std::optional<std::filesystem::path> running_install_tree();

// First thing at start (before any thread or child): a program on probation keeps its
// confirmation descriptor from its children; any other program recovers an interrupted install
// of its tree and says what it did on standard error; when that put another tree in the install
// folder, the install folder's program is started in this process's place. Answers the text of
// a failed update the guard started this program with ("Update installation failed: …"), or
// kInstallInterruptedText after a recovery that undid an install, if any; it also goes to the
// start-up log of every service start of this run.
std::optional<std::string> prepare_update_start();
// What prepare_update_start found: the text of a failed update this program was started after.
std::optional<std::string> update_install_failure();

// Called once the program has reached its defined point of start-up (its window and page are
// set up): commits an update on probation, tells the guard, removes the previous tree.
void confirm_update_start(const std::optional<std::filesystem::path>& install_dir);

// The guard's process: argv as the program got it, starting with kGuardArgument.
int run_update_guard(int argc, char** argv);

// What install_update hands the verified installer to (managed, registered by setup): on
// success the program is replaced by the new one and never returns; a failure leaves the
// running tree in place.
struct Installer {
  static constexpr std::string_view state_name = "Installer";
  std::function<Status(const std::filesystem::path& installer, std::string_view version)> launch;
};

// Stages, swaps, starts the guard and starts the new program in place of this process.
Installer tree_installer(const std::optional<std::filesystem::path>& install_dir);

}  // namespace kel::updates
