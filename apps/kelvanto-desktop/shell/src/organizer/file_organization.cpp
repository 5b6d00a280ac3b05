#include "file_organization.hpp"

#include "execute.hpp"
#include "journal_store.hpp"
#include "kelvanto/core/random.hpp"
#include "scan.hpp"

namespace kel::organizer {

namespace {

Result<std::string> new_id() {
  auto id = uuid_v4();
  if (!id) return fail("Could not create an organizer id (" + id.error() + ")");
  return uuid_hyphenated(*id);
}

}  // namespace

Result<Preview> plan_file_organization(std::string_view root, OrganizerPlans& plans) {
  auto plan = scan_organizer_folder(root);
  if (!plan) return fail(plan.error());
  auto plan_id = new_id();
  if (!plan_id) return fail(plan_id.error());
  {
    auto map = plans.plans.lock();
    if (!map) return fail(std::string(kStateUnavailableText));
    (*map)->clear();
    (*map)->emplace(*plan_id, *plan);
  }
  return Preview{std::move(*plan_id), std::move(*plan)};
}

Result<OrganizationJournal> execute_file_organization(std::string_view plan_id, OrganizerPlans& plans,
                                                      FileOps& ops) {
  std::map<std::string, OrganizationPlan>::node_type taken;
  {
    auto map = plans.plans.lock();
    if (!map) return fail(std::string(kStateUnavailableText));
    if (auto found = (*map)->find(std::string(plan_id)); found != (*map)->end()) taken = (*map)->extract(found);
  }
  if (taken.empty()) return fail(std::string(kPreviewExpiredText));

  auto journal_id = new_id();
  if (!journal_id) return fail(journal_id.error());
  // The journal is stored before the first move and again after the last, so a run cut short
  // at any point leaves a journal naming every file it may have moved.
  bool stored_ahead = false;
  std::string text;  // the journal's indented text, encoded once for both writes
  std::vector<std::string> folders_ahead;
  auto journal = execute_organization_plan(ops, taken.mapped(), *journal_id, [&](const OrganizationJournal& planned) -> Status {
    auto encoded = organizer_journal_text(planned);
    auto stored = encoded ? store_organizer_journal(planned.journal_id, *encoded, true) : fail(encoded.error());
    if (!stored) return fail(stored.error() + "; no files were changed");
    text = std::move(*encoded);
    folders_ahead = planned.created_folders;
    stored_ahead = true;
    return Status{};
  });
  if (!journal) {
    // Every moved file went back, so the journal stored ahead names nothing to undo; a file that
    // could not go back keeps it, and the undo can still bring that file back.
    if (stored_ahead && journal.error().find(kStrandedText) == std::string::npos) discard_organizer_journal(*journal_id);
    return fail(journal.error());
  }

  // A folder someone else made before the run could is not named (the text is made again).
  if (journal->created_folders != folders_ahead) {
    auto encoded = organizer_journal_text(*journal);
    if (encoded) text = std::move(*encoded);
  }
  if (auto stored = store_organizer_journal(*journal_id, with_completed_time(std::move(text), journal->completed_unix_ms));
      !stored) {
    if (auto restored = restore_from_journal(ops, *journal); !restored) {
      return fail(stored.error() + "; automatic rollback also failed (" + restored.error() + ")");
    }
    remove_created_folders(ops, *journal);
    discard_organizer_journal(*journal_id);
    return fail(stored.error() + "; no files were changed");
  }
  return journal;
}

Result<std::uint64_t> undo_file_organization(std::string_view journal_id, FileOps& ops) {
  auto journal = read_organizer_journal(journal_id);
  if (!journal) return fail(journal.error());
  if (auto restored = restore_from_journal(ops, *journal); !restored) return fail(restored.error());
  // Before the journal is set aside: an undo cut short here is done again at its next try,
  // whose restore finds every file back already.
  remove_created_folders(ops, *journal);
  set_aside_organizer_journal(journal_id);
  return journal->moves.size();
}

Result<std::vector<OrganizationReceipt>> get_file_organizer_history() { return organizer_history(); }

}  // namespace kel::organizer
