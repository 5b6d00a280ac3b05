#pragma once
// The bodies of the four organizer commands, below the bridge's argument layer.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "file_ops.hpp"
#include "kelvanto/core/lock.hpp"
#include "kelvanto/core/result.hpp"
#include "records.hpp"

namespace kel::organizer {

inline constexpr std::string_view kStateUnavailableText = "Organizer state is unavailable";
inline constexpr std::string_view kPreviewExpiredText =
    "This preview expired; create a new preview before moving files";

// The latest preview, by plan id, between the preview and its execution. The lock guards one
// map operation at a time and is never held across file work.
struct OrganizerPlans {
  static constexpr std::string_view state_name = "OrganizerPlans";

  PoisonLock<std::map<std::string, OrganizationPlan>> plans;
};

struct Preview {
  std::string plan_id;
  OrganizationPlan plan;
};

Result<Preview> plan_file_organization(std::string_view root, OrganizerPlans& plans);
Result<OrganizationJournal> execute_file_organization(std::string_view plan_id, OrganizerPlans& plans,
                                                      FileOps& ops);
// The number of files put back.
Result<std::uint64_t> undo_file_organization(std::string_view journal_id, FileOps& ops);
Result<std::vector<OrganizationReceipt>> get_file_organizer_history();

}  // namespace kel::organizer
