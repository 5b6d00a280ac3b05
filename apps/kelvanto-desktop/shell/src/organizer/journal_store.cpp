#include "journal_store.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <system_error>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "execute.hpp"
#include "file_ops.hpp"
#include "scan.hpp"

namespace kel::organizer {

namespace {

constexpr std::size_t kJournalIdLength = 36;
constexpr std::string_view kJournalSuffix = ".json";
// The last member of a journal stored before its run's moves.
constexpr std::string_view kPendingMember = ",\n  \"pending\": true";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_journal_file_name(std::string_view name) {
  return name.size() == kJournalIdLength + kJournalSuffix.size() && name.ends_with(kJournalSuffix) &&
         is_journal_id(name.substr(0, kJournalIdLength)) && is_valid_utf8(name);
}

}  // namespace

fs::path organizer_journal_folder() { return resolve_state_dir() / "file-organizer"; }

bool is_journal_id(std::string_view id) {
  return id.size() == kJournalIdLength && std::ranges::all_of(id, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
         });
}

Result<fs::path> organizer_journal_path(std::string_view journal_id) {
  if (!is_journal_id(journal_id)) return fail("Invalid organizer journal id");
  return organizer_journal_folder() / (std::string(journal_id) + ".json");
}

Result<OrganizationJournal> read_organizer_journal(std::string_view journal_id) {
  auto path = organizer_journal_path(journal_id);
  if (!path) return fail(path.error());
  auto text = read_file(*path);
  if (!text) return fail("Could not read the organizer journal (" + text.error() + ")");
  auto journal = decode_journal(*text);
  if (!journal) return fail("Could not decode the organizer journal (" + journal.error() + ")");
  if (journal->journal_id != journal_id) return fail("Organizer journal identity mismatch");
  return journal;
}

Result<std::string> organizer_journal_text(const OrganizationJournal& journal) {
  auto text = encode_journal_file(journal);
  if (!text) return fail("Could not encode the organizer journal (" + text.error() + ")");
  return text;
}

Status store_organizer_journal(std::string_view journal_id, std::string text, bool pending) {
  std::error_code error;
  fs::create_directories(organizer_journal_folder(), error);
  if (error) return fail("Could not create the local organizer journal folder (" + os_error_text(error) + ")");
  auto path = organizer_journal_path(journal_id);
  if (!path) return fail(path.error());
  if (pending) text.insert(text.size() - 2, kPendingMember);
  // Written to a temporary file, flushed and renamed with its folder flushed: the journal of
  // files already moved must survive a crash, and a reader never sees half of it.
  auto written = write_file_atomic_steps(*path, text);
  if (!written) {
    const auto& failure = written.error();
    return fail(std::string(failure.step == AtomicStep::Persist ? "Could not commit" : "Could not save") +
                " the organizer journal (" + failure.text + ")");
  }
  return {};
}

std::string with_completed_time(std::string text, std::uint64_t completed_unix_ms) {
  // Quotation marks inside texts are escaped, so the last unescaped key is the member itself.
  static constexpr std::string_view kKey = "\"completed_unix_ms\": ";
  const auto at = text.rfind(kKey);
  if (at == std::string::npos) return text;
  const auto value = at + kKey.size();
  const auto end = text.find('\n', value);
  text.replace(value, (end == std::string::npos ? text.size() : end) - value, std::to_string(completed_unix_ms));
  return text;
}

void discard_organizer_journal(std::string_view journal_id) {
  auto path = organizer_journal_path(journal_id);
  if (!path) return;
  std::error_code ignored;
  fs::remove(*path, ignored);
}

void set_aside_organizer_journal(std::string_view journal_id) {
  auto path = organizer_journal_path(journal_id);
  if (!path) return;
  auto restored = *path;
  restored.replace_extension("restored.json");
  std::error_code ignored;
  fs::rename(*path, restored, ignored);
}

namespace {

// The ids of the journal files in the journal folder, in listing order; none when there is no
// folder. The error is the system's.
Result<std::vector<std::string>, int> journal_ids() {
  const auto folder = organizer_journal_folder();
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return tl::unexpected(errno);
  }
  std::vector<std::string> ids;
  for (;;) {
    // A listing error ends the listing; what was listed before it still counts.
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    const std::string_view name(entry->d_name);
    if (is_journal_file_name(name)) ids.emplace_back(name.substr(0, kJournalIdLength));
  }
  return ids;
}

enum class Moved { Yes, No, Unknown };

// Where a move of a run cut short stands: done (only the destination holds the file), not
// done (only the source holds it, unchanged), or anything else, which the undo judges.
Moved where_is(const OrganizationItem& move) {
  auto source = read_metadata(move.source);
  auto destination = read_metadata(move.destination);
  const bool source_gone = !source && is_not_found(source.error());
  const bool destination_gone = !destination && is_not_found(destination.error());
  if (source_gone && destination && destination->type == Metadata::Type::Regular &&
      destination->size_bytes == move.size_bytes) {
    return Moved::Yes;
  }
  if (destination_gone && source && source->type == Metadata::Type::Regular && source->size_bytes == move.size_bytes &&
      source->modified_unix_ms == move.modified_unix_ms) {
    return Moved::No;
  }
  return Moved::Unknown;
}

}  // namespace

Result<std::vector<OrganizationReceipt>> organizer_history() {
  auto ids = journal_ids();
  if (!ids) return fail("Could not read organizer history (" + os_error_text(ids.error()) + ")");
  std::vector<OrganizationReceipt> receipts;
  for (const auto& id : *ids) {
    auto journal = read_organizer_journal(id);
    if (journal) receipts.push_back(receipt_of(*journal));
  }
  std::ranges::stable_sort(receipts, [](const OrganizationReceipt& a, const OrganizationReceipt& b) {
    return a.completed_unix_ms > b.completed_unix_ms;
  });
  if (receipts.size() > kHistoryLength) receipts.resize(kHistoryLength);
  return receipts;
}

void settle_interrupted_journals() {
  auto ids = journal_ids();
  if (!ids) return;
  for (const auto& id : *ids) {
    auto path = organizer_journal_path(id);
    auto text = path ? kel::read_file(*path) : Result<std::string>(fail(""));
    if (!text || !std::string_view(*text).ends_with(std::string(kPendingMember) + "\n}")) continue;
    auto journal = read_organizer_journal(id);
    if (!journal) continue;
    std::vector<OrganizationItem> done;
    bool known = true;
    for (const auto& move : journal->moves) {
      const Moved moved = where_is(move);
      known = known && moved != Moved::Unknown;
      if (moved == Moved::Yes) done.push_back(move);
    }
    // Where a move cannot be told, the journal stays as it is: the undo judges each file.
    if (!known) continue;
    if (done.empty()) {
      // Nothing moved: the folders the run made are all it changed.
      remove_created_folders(system_file_ops(), *journal);
      discard_organizer_journal(id);
      continue;
    }
    journal->moves = std::move(done);
    if (auto encoded = organizer_journal_text(*journal)) (void)store_organizer_journal(id, std::move(*encoded));
  }
}

}  // namespace kel::organizer
