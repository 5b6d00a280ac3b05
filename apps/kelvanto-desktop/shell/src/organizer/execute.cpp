#include "execute.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "scan.hpp"

namespace kel::organizer {

namespace {

struct Move {
  fs::path from;
  fs::path to;
};

// A rollback whose moves back fail cannot leave the folder as it was; the answer then names
// where those files now are instead of implying that nothing changed.
std::string with_stranded(std::string message, const std::vector<fs::path>& stranded) {
  if (stranded.empty()) return message;
  message += "; these files could not be moved back and remain at: ";
  for (std::size_t i = 0; i < stranded.size(); ++i) {
    if (i > 0) message += ", ";
    message += stranded[i].string();
  }
  return message;
}

// Undoes `done` (most recent first); answers the paths of the files that stayed moved.
std::vector<fs::path> undo_moves(FileOps& ops, const std::vector<Move>& done) {
  std::vector<fs::path> stranded;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (!move_no_clobber(ops, it->to, it->from)) stranded.push_back(it->to);
  }
  return stranded;
}

bool is_link_or_folder(const Metadata& meta) {
  return meta.type == Metadata::Type::Directory || meta.type == Metadata::Type::Link;
}

Result<fs::path> resolve_same_root(const fs::path& recorded) {
  auto root = resolve_organizer_root(recorded.native());
  if (!root) return fail(root.error());
  if (*root != recorded) return fail(std::string(kRootChangedText));
  return root;
}

// Equal for paths that compare equal (component by component), as a hashable string: a
// 10,000-file plan's duplicate check in an ordered set of paths cost more than its moves.
std::string path_key(const fs::path& path) {
  std::string key;
  key.reserve(path.native().size() + 8);
  for (const auto& part : path) {
    key += part.native();
    key += '\0';
  }
  return key;
}

std::string conflicts_text(const fs::path& destination) {
  return destination.string() + " now conflicts with an existing file or folder; create a new preview";
}

}  // namespace

Status move_no_clobber(FileOps& ops, const fs::path& from, const fs::path& to) {
  // An atomic rename that refuses to replace is the no-clobber move where the file system has
  // it; elsewhere a hard link reserves the destination (failing if it exists) before the
  // source goes.
  auto renamed = ops.rename_no_replace(from, to);
  if (!renamed) return {};
  if (renamed != std::errc::invalid_argument && renamed != std::errc::function_not_supported) {
    return fail(io_action_error("reserve destination for", to, renamed));
  }
  if (auto linked = ops.link(from, to)) return fail(io_action_error("reserve destination for", to, linked));
  if (auto removed = ops.remove_file(from)) {
    (void)ops.remove_file(to);
    return fail(io_action_error("remove moved source", from, removed));
  }
  return {};
}

Status ensure_category_folder(FileOps& ops, const fs::path& root, std::string_view category) {
  const auto folder = root / category;
  const auto unsafe = folder.string() + " is not a safe category folder";
  auto meta = read_metadata(folder);
  if (meta) return meta->is_real_folder() ? Status{} : fail(unsafe);
  if (!is_not_found(meta.error())) return fail(io_action_error("inspect category", folder, meta.error()));
  if (auto made = ops.make_folder(folder)) return fail(io_action_error("create category folder", folder, made));
  meta = read_metadata(folder);
  if (!meta) return fail(io_action_error("recheck category folder", folder, meta.error()));
  return meta->is_real_folder() ? Status{} : fail(unsafe);
}

Status recheck_plan_item(const fs::path& root, const OrganizationItem& item, CategoryFolders& folders) {
  static const std::string outside = "The organizer plan attempts to move a file outside its selected folder";
  if (item.status != OrganizationStatus::Ready || !is_category(item.category)) {
    return fail("The organizer plan contains an invalid move");
  }
  const auto name = item.source.filename();
  if (name.empty()) return fail("The organizer plan contains an invalid filename");
  if (!item.source.has_parent_path() || item.source.parent_path() != root) return fail(outside);
  if (item.destination != root / item.category / name) return fail(outside);
  if (category_for_extension(item.source) != item.category) return fail(outside);

  auto meta = read_metadata(item.source);
  if (!meta) return fail(io_action_error("recheck source file", item.source, meta.error()));
  if (is_link_or_folder(*meta) || meta->size_bytes != item.size_bytes ||
      meta->modified_unix_ms != item.modified_unix_ms) {
    return fail(item.source.string() + " changed after the preview; create a new preview before moving files");
  }
  auto folder = folders.state(item.category);
  if (!folder) return fail(folder.error());
  if (*folder == CategoryFolder::Unusable) return fail(conflicts_text(item.destination));
  auto exists = folders.destination_exists(*folder, item.destination);
  if (!exists) return fail(exists.error());
  if (*exists) return fail(conflicts_text(item.destination));
  return {};
}

Result<OrganizationJournal> execute_organization_plan(FileOps& ops, const OrganizationPlan& plan,
                                                      std::string_view journal_id) {
  if (plan.schema_version != 1) return fail("Unsupported organizer plan version");
  auto root = resolve_same_root(plan.root);
  if (!root) return fail(root.error());

  std::vector<const OrganizationItem*> ready;
  for (const auto& item : plan.items) {
    if (item.status == OrganizationStatus::Ready) ready.push_back(&item);
  }
  if (ready.empty() || ready.size() != plan.ready_count) {
    return fail("The organizer plan has no valid files to move");
  }

  // Check: nothing on disk changes until every item has passed.
  std::unordered_set<std::string> seen;
  seen.reserve(ready.size());
  CategoryFolders folders(*root);
  for (const auto* item : ready) {
    if (!seen.insert(path_key(item->source)).second) return fail("The organizer plan contains duplicate files");
    if (auto checked = recheck_plan_item(*root, *item, folders); !checked) return fail(checked.error());
  }
  // Prepare: each category folder once, in the order the files first need them.
  std::vector<std::string_view> categories;
  for (const auto* item : ready) {
    if (std::ranges::find(categories, item->category) != categories.end()) continue;
    categories.push_back(item->category);
    if (auto ensured = ensure_category_folder(ops, *root, item->category); !ensured) return fail(ensured.error());
  }
  // Move.
  OrganizationJournal journal;
  journal.journal_id = std::string(journal_id);
  journal.root = *root;
  std::vector<Move> done;
  done.reserve(ready.size());
  for (const auto* item : ready) {
    if (auto moved = move_no_clobber(ops, item->source, item->destination); !moved) {
      return fail(with_stranded(moved.error(), undo_moves(ops, done)));
    }
    done.push_back({item->source, item->destination});
    journal.moves.push_back(*item);
  }
  journal.completed_unix_ms = now_unix_ms();
  return journal;
}

Status restore_from_journal(FileOps& ops, const OrganizationJournal& journal) {
  if (journal.schema_version != 1 || journal.moves.empty()) return fail("Unsupported or empty organizer journal");
  auto root = resolve_same_root(journal.root);
  if (!root) return fail(root.error());

  // Validate every move before touching anything.
  CategoryFolders folders(*root);
  for (const auto& move : journal.moves) {
    const auto name = move.source.filename();
    if (name.empty()) return fail("The organizer journal contains an invalid file");
    if (!is_category(move.category)) return fail(std::string(kOccupiedText));
    auto folder = folders.state(move.category);
    if (!folder) return fail(folder.error());
    if (*folder == CategoryFolder::Unusable) return fail(std::string(kOccupiedText));
    if (!move.source.has_parent_path() || move.source.parent_path() != *root) return fail(std::string(kOccupiedText));
    if (move.destination != *root / move.category / name) return fail(std::string(kOccupiedText));
    auto occupied = path_exists_checked(move.source);
    if (!occupied) return fail(occupied.error());
    if (*occupied) return fail(std::string(kOccupiedText));
    auto meta = read_metadata(move.destination);
    if (!meta) return fail(io_action_error("recheck organized file", move.destination, meta.error()));
    if (is_link_or_folder(*meta) || meta->size_bytes != move.size_bytes) {
      return fail(std::string(kOrganizedFileChangedText));
    }
  }

  // Move back, the last move first; a failure re-applies what was already put back.
  std::vector<Move> put_back;
  put_back.reserve(journal.moves.size());
  for (auto it = journal.moves.rbegin(); it != journal.moves.rend(); ++it) {
    if (auto moved = move_no_clobber(ops, it->destination, it->source); !moved) {
      return fail(with_stranded(moved.error(), undo_moves(ops, put_back)));
    }
    put_back.push_back({it->destination, it->source});
  }
  return {};
}

}  // namespace kel::organizer
