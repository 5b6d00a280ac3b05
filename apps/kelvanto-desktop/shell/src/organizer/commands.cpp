/*
 * Turns page requests into organizer calls and their results into answers. Planning leaves a
 * preview in the managed OrganizerPlans and answers its id, executing takes that preview out by
 * id, and undo needs only a journal id. A failed argument or state lookup returns its error as it
 * stands, while organizer and encoding errors go through reject.
 */
#include "organizer.hpp"

#include <string>

#include "file_ops.hpp"

namespace kel::organizer {

namespace {

using kel::bridge::Answer;
using kel::bridge::Args;
using kel::bridge::Command;
using kel::bridge::Mode;
using kel::bridge::reject;

Answer answer(const Result<std::string>& text) {
  return text ? Answer::value(*text) : reject(text.error());
}

// These commands take their page argument first, then the managed state.
Answer plan_file_organization_command(Args& args) {
  auto root = args.text("root");
  if (!root) return root.error();
  auto plans = args.state<OrganizerPlans>();
  if (!plans) return plans.error();
  // A successful plan replaces whatever preview was held, so an earlier planId stops working.
  auto preview = plan_file_organization(*root, **plans);
  if (!preview) return reject(preview.error());
  return answer(encode_plan_result(preview->plan_id, preview->plan));
}

Answer execute_file_organization_command(Args& args) {
  auto plan_id = args.text("planId");
  if (!plan_id) return plan_id.error();
  auto plans = args.state<OrganizerPlans>();
  if (!plans) return plans.error();
  // The preview leaves the shared state before any file moves, so even a failed run needs a new
  // plan.
  auto journal = execute_file_organization(*plan_id, **plans, system_file_ops());
  if (!journal) return reject(journal.error());
  return answer(encode_journal(*journal));
}

Answer undo_file_organization_command(Args& args) {
  auto journal_id = args.text("journalId");
  if (!journal_id) return journal_id.error();
  auto restored = undo_file_organization(*journal_id, system_file_ops());
  if (!restored) return reject(restored.error());
  // Counts every move in the journal, files found already back included: three moves answer "3".
  return Answer::value(std::to_string(*restored));
}

Answer get_file_organizer_history_command(Args&) {
  auto receipts = get_file_organizer_history();
  if (!receipts) return reject(receipts.error());
  return answer(encode_receipts(*receipts));
}

constexpr Command kCommands[] = {
    {"plan_file_organization", Mode::Sync, plan_file_organization_command},
    {"execute_file_organization", Mode::Sync, execute_file_organization_command},
    {"undo_file_organization", Mode::Sync, undo_file_organization_command},
    {"get_file_organizer_history", Mode::Sync, get_file_organizer_history_command},
};

}  // namespace

kel::bridge::CommandGroup organizer_commands() { return kCommands; }

}  // namespace kel::organizer
