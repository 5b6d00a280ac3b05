#pragma once
// Journal files: one "<id>.json" per executed run in the folder "file-organizer" of the state
// directory, renamed to "<id>.restored.json" after its undo.
#include <filesystem>
#include <string_view>
#include <vector>

#include "kelvanto/core/result.hpp"
#include "records.hpp"

namespace kel::organizer {

inline constexpr std::size_t kHistoryLength = 20;

// The state directory's "file-organizer" folder (not created here).
fs::path organizer_journal_folder();
// 36 bytes, each an ASCII letter, digit or "-".
bool is_journal_id(std::string_view id);
Result<fs::path> organizer_journal_path(std::string_view journal_id);
Result<OrganizationJournal> read_organizer_journal(std::string_view journal_id);
// The journal write, in two steps so a run's journal is encoded once: its indented text (an
// encoding failure has the journal write's wording), then that text stored under the journal's
// id, creating the folder; the file appears whole or not at all. `pending` marks a journal stored before its moves ("pending": true after its last member,
// which readers skip): it lists every move the run may have made, so a crash leaves the run
// undoable; the journal of the finished run replaces it.
Result<std::string> organizer_journal_text(const OrganizationJournal& journal);
Status store_organizer_journal(std::string_view journal_id, std::string text, bool pending = false);
// An indented journal text with its `completed_unix_ms` (always its last member) replaced.
std::string with_completed_time(std::string text, std::uint64_t completed_unix_ms);
// Removes a journal stored ahead of a run that then changed nothing.
void discard_organizer_journal(std::string_view journal_id);
// After an undo: "<id>.json" becomes "<id>.restored.json". A failure leaves it listed.
void set_aside_organizer_journal(std::string_view journal_id);
// At start: the journals of runs cut short (still marked pending) keep only the moves that
// happened, by where each file is now, or go when none did. A journal with a move that cannot
// be told is left for the undo to judge.
void settle_interrupted_journals();
// The newest journals first, at most kHistoryLength.
Result<std::vector<OrganizationReceipt>> organizer_history();

}  // namespace kel::organizer
