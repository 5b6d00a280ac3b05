#include "execute.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "scan.hpp"

namespace kel::organizer {

namespace {

// One move done, by the places it went between; the paths belong to the plan or journal.
struct Move {
  int from_folder;
  const fs::path* from;
  int to_folder;
  const fs::path* to;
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
    const Place to(it->to_folder, entry_name(*it->to), *it->to);
    if (!move_no_clobber(ops, to, Place(it->from_folder, entry_name(*it->from), *it->from))) {
      stranded.push_back(*it->to);
    }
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

// Whether `item` moves root/name to root/category/name, spelled exactly so: how the organizer
// writes its own plans and journals. Read as text first, since comparing paths component by
// component for 10,000 items cost more than their moves; anything spelled otherwise goes
// through the component checks.
bool spelled_as_planned(const fs::path& root, const OrganizationItem& item) {
  const std::string_view source = item.source.native(), destination = item.destination.native();
  const std::string_view top = root.native(), category = item.category;
  const std::string_view name = entry_name(item.source);
  return !name.empty() && source.size() == top.size() + 1 + name.size() && source.starts_with(top) &&
         source[top.size()] == '/' && destination.size() == top.size() + category.size() + 2 + name.size() &&
         destination.starts_with(top) && destination[top.size()] == '/' &&
         destination.substr(top.size() + 1, category.size()) == category &&
         destination[top.size() + 1 + category.size()] == '/' && destination.ends_with(name);
}

std::string conflicts_text(const fs::path& destination) {
  return destination.string() + " now conflicts with an existing file or folder; create a new preview";
}

}  // namespace

Status move_no_clobber(FileOps& ops, const Place& from, const Place& to) {
  // An atomic rename that refuses to replace is the no-clobber move where the file system has
  // it; elsewhere a hard link reserves the destination (failing if it exists) before the
  // source goes.
  auto renamed = ops.rename_no_replace(from, to);
  if (!renamed) return {};
  if (renamed != std::errc::invalid_argument && renamed != std::errc::function_not_supported) {
    return fail(io_action_error("reserve destination for", *to.path, renamed));
  }
  if (auto linked = ops.link(from, to)) return fail(io_action_error("reserve destination for", *to.path, linked));
  if (auto removed = ops.remove_file(from)) {
    (void)ops.remove_file(to);
    return fail(io_action_error("remove moved source", *from.path, removed));
  }
  return {};
}

Status ensure_category_folder(FileOps& ops, CategoryFolders& folders, std::string_view category) {
  const auto folder = folders.root() / category;
  const auto unsafe = folder.string() + " is not a safe category folder";
  if (!is_category(category)) return fail(unsafe);
  auto state = folders.recheck(category, "inspect category");
  if (!state) return fail(state.error());
  if (*state != CategoryFolder::Absent) return *state == CategoryFolder::Folder ? Status{} : fail(unsafe);
  const std::string name(category);
  if (auto made = ops.make_folder(Place(folders.root_handle(), name.c_str(), folder))) {
    return fail(io_action_error("create category folder", folder, made));
  }
  state = folders.recheck(category, "recheck category folder");
  if (!state) return fail(state.error());
  if (*state == CategoryFolder::Absent) {
    return fail(io_action_error("recheck category folder", folder, std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  return *state == CategoryFolder::Folder ? Status{} : fail(unsafe);
}

Status recheck_plan_item(const OrganizationItem& item, CategoryFolders& folders) {
  const fs::path& root = folders.root();
  static const std::string outside = "The organizer plan attempts to move a file outside its selected folder";
  if (item.status != OrganizationStatus::Ready || !is_category(item.category)) {
    return fail("The organizer plan contains an invalid move");
  }
  if (!spelled_as_planned(root, item)) {
    const auto name = item.source.filename();
    if (name.empty()) return fail("The organizer plan contains an invalid filename");
    if (!item.source.has_parent_path() || item.source.parent_path() != root) return fail(outside);
    if (item.destination != root / item.category / name) return fail(outside);
  }
  if (category_for_name(entry_name(item.source)) != item.category) return fail(outside);

  auto meta = read_metadata_at(folders.root_handle(), entry_name(item.source));
  if (!meta) return fail(io_action_error("recheck source file", item.source, meta.error()));
  if (is_link_or_folder(*meta) || meta->size_bytes != item.size_bytes ||
      meta->modified_unix_ms != item.modified_unix_ms) {
    return fail(item.source.string() + " changed after the preview; create a new preview before moving files");
  }
  auto folder = folders.state(item.category);
  if (!folder) return fail(folder.error());
  if (*folder == CategoryFolder::Unusable) return fail(conflicts_text(item.destination));
  auto exists = folders.destination_exists(*folder, item.category, item.destination);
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
  auto opened = CategoryFolders::open(*root);
  if (!opened) return fail(opened.error());
  auto& folders = *opened;
  for (const auto* item : ready) {
    if (!seen.insert(path_key(item->source)).second) return fail("The organizer plan contains duplicate files");
    if (auto checked = recheck_plan_item(*item, folders); !checked) return fail(checked.error());
  }
  // Prepare: each category folder once, in the order the files first need them.
  std::vector<std::string_view> categories;
  for (const auto* item : ready) {
    if (std::ranges::find(categories, item->category) != categories.end()) continue;
    categories.push_back(item->category);
    if (auto ensured = ensure_category_folder(ops, folders, item->category); !ensured) return fail(ensured.error());
  }
  // Move.
  OrganizationJournal journal;
  journal.journal_id = std::string(journal_id);
  journal.root = *root;
  std::vector<Move> done;
  done.reserve(ready.size());
  const int root_folder = folders.root_handle();
  for (const auto* item : ready) {
    const char* name = entry_name(item->source);
    const int to_folder = folders.handle(item->category);
    const Place from(root_folder, name, item->source), to(to_folder, name, item->destination);
    if (auto moved = move_no_clobber(ops, from, to); !moved) {
      return fail(with_stranded(moved.error(), undo_moves(ops, done)));
    }
    done.push_back({root_folder, &item->source, to_folder, &item->destination});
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
  auto opened = CategoryFolders::open(*root);
  if (!opened) return fail(opened.error());
  auto& folders = *opened;
  const int root_folder = folders.root_handle();
  // One listing of the root answers "is anything at the original path" for every move, where
  // one lookup per move cost as much as the moves themselves.
  const auto in_root = exact_names_in(root_folder);
  for (const auto& move : journal.moves) {
    const bool planned = spelled_as_planned(*root, move);
    if (!planned && move.source.filename().empty()) return fail("The organizer journal contains an invalid file");
    if (!is_category(move.category)) return fail(std::string(kOccupiedText));
    auto folder = folders.state(move.category);
    if (!folder) return fail(folder.error());
    if (*folder == CategoryFolder::Unusable) return fail(std::string(kOccupiedText));
    if (!planned) {
      if (!move.source.has_parent_path() || move.source.parent_path() != *root) return fail(std::string(kOccupiedText));
      if (move.destination != *root / move.category / move.source.filename()) return fail(std::string(kOccupiedText));
    }
    if (in_root) {
      if (in_root->contains(entry_name(move.source))) return fail(std::string(kOccupiedText));
    } else {
      auto occupied = entry_exists(root_folder, move.source);
      if (!occupied) return fail(occupied.error());
      if (*occupied) return fail(std::string(kOccupiedText));
    }
    auto meta = folders.destination_metadata(move.category, move.destination);
    if (!meta) return fail(io_action_error("recheck organized file", move.destination, meta.error()));
    if (is_link_or_folder(*meta) || meta->size_bytes != move.size_bytes) {
      return fail(std::string(kOrganizedFileChangedText));
    }
  }

  // Move back, the last move first; a failure re-applies what was already put back.
  std::vector<Move> put_back;
  put_back.reserve(journal.moves.size());
  for (auto it = journal.moves.rbegin(); it != journal.moves.rend(); ++it) {
    const char* name = entry_name(it->source);
    const int from_folder = folders.handle(it->category);
    const Place from(from_folder, name, it->destination), to(root_folder, name, it->source);
    if (auto moved = move_no_clobber(ops, from, to); !moved) {
      return fail(with_stranded(moved.error(), undo_moves(ops, put_back)));
    }
    put_back.push_back({from_folder, &it->destination, root_folder, &it->source});
  }
  return {};
}

}  // namespace kel::organizer
