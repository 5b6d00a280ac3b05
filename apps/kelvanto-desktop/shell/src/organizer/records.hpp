#pragma once
// The organizer's records and their two text forms: compact JSON for command results and the
// two-space indented form of journal files. Journals are also read back, strictly.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/result.hpp"
#include "kelvanto/core/utf8.hpp"

namespace kel::organizer {

namespace fs = std::filesystem;

enum class OrganizationStatus { Ready, Conflict };

inline constexpr std::string_view kReasonCategoryUnavailable = "category_unavailable";
inline constexpr std::string_view kReasonDestinationExists = "destination_exists";

// One file of a preview, and, unchanged, one move of a journal.
struct OrganizationItem {
  fs::path source;
  fs::path destination;
  std::string category;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_unix_ms = 0;
  OrganizationStatus status = OrganizationStatus::Ready;
  std::optional<std::string> reason;

  bool operator==(const OrganizationItem&) const = default;
};

struct OrganizationPlan {
  std::uint32_t schema_version = 1;
  fs::path root;
  std::vector<OrganizationItem> items;
  std::uint64_t ready_count = 0;
  std::uint64_t conflict_count = 0;
  std::uint64_t skipped_count = 0;
};

struct OrganizationJournal {
  std::uint32_t schema_version = 1;
  std::string journal_id;
  fs::path root;
  std::vector<OrganizationItem> moves;
  std::uint64_t completed_unix_ms = 0;
  // The category folders the run made (absent before it), in the order it made them: an undo
  // removes each one it leaves empty. Written, before `completed_unix_ms`, only when there are any.
  std::vector<std::string> created_folders;

  bool operator==(const OrganizationJournal&) const = default;
};

struct OrganizationReceipt {
  std::string journal_id;
  fs::path root;
  std::uint64_t moved_count = 0;
  std::uint64_t completed_unix_ms = 0;
};

// The only way an encoder fails: a path that is not valid UTF-8 cannot be a JSON string.
inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// Compact: the preview result (`plan_id` first, then the plan's fields at the same level).
Result<std::string> encode_plan_result(std::string_view plan_id, const OrganizationPlan& plan);
// Compact: the result of an execution.
Result<std::string> encode_journal(const OrganizationJournal& journal);
// Indented: the journal file.
Result<std::string> encode_journal_file(const OrganizationJournal& journal);
// Compact: the history.
Result<std::string> encode_receipts(std::span<const OrganizationReceipt> receipts);

// Decodes one journal followed by nothing but whitespace; the error is the reader's
// description ending in " at line L column C".
Result<OrganizationJournal> decode_journal(std::string_view text);
// The same through the general document reader alone. decode_journal reads the form this
// program writes without it and must answer as this does for every text (a test holds them
// together).
Result<OrganizationJournal> decode_journal_document(std::string_view text);

OrganizationReceipt receipt_of(const OrganizationJournal& journal);

}  // namespace kel::organizer
