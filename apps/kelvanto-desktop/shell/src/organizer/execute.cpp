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
  message += kStrandedText;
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

// Each of `categories` directly in the root that is an empty folder goes; anything else stays.
void remove_empty_category_folders(FileOps& ops, int root_folder, const fs::path& root,
                                   const std::vector<std::string>& categories) {
  for (const auto& category : categories) {
    // Only a category's own folder, whatever a journal file says.
    if (!is_category(category)) continue;
    (void)ops.remove_empty_folder(Place(root_folder, category.c_str(), root / category));
  }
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

enum class Back { No, Yes, BesideLink };

// Whether the file something stands at `move`'s source for is the moved file already back: a
// regular file of the journal's size and last-write time with nothing at its destination, or
// only a second name of the same file there (`destination` is what stands there).
Result<Back> already_back(int root_folder, const OrganizationItem& move,
                          const tl::expected<Metadata, std::error_code>& destination) {
  auto source = read_metadata_at(root_folder, entry_name(move.source));
  if (!source) return fail(io_action_error("inspect destination", move.source, source.error()));
  if (source->type != Metadata::Type::Regular || source->size_bytes != move.size_bytes ||
      source->modified_unix_ms != move.modified_unix_ms) {
    return Back::No;
  }
  if (!destination) {
    if (is_not_found(destination.error())) return Back::Yes;
    return fail(io_action_error("recheck organized file", move.destination, destination.error()));
  }
  const bool same_file = destination->device == source->device && destination->inode == source->inode;
  return same_file ? Back::BesideLink : Back::No;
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

Status ensure_category_folder(FileOps& ops, CategoryFolders& folders, std::string_view category, bool* created) {
  if (created) *created = false;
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
  if (created) *created = true;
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
                                                      std::string_view journal_id, const BeforeMoves& before_moves) {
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
  // The journal names every move before the first one, and the category folders missing now,
  // which the run is about to make; it is answered only when all are done.
  OrganizationJournal journal;
  journal.journal_id = std::string(journal_id);
  journal.root = *root;
  journal.moves.reserve(ready.size());
  for (const auto* item : ready) journal.moves.push_back(*item);
  std::vector<std::string_view> categories;
  for (const auto* item : ready) {
    if (std::ranges::find(categories, item->category) != categories.end()) continue;
    categories.push_back(item->category);
    auto state = folders.state(item->category);
    if (!state) return fail(state.error());
    if (*state == CategoryFolder::Absent) journal.created_folders.emplace_back(item->category);
  }
  journal.completed_unix_ms = now_unix_ms();
  if (before_moves) {
    if (auto ahead = before_moves(journal); !ahead) return fail(ahead.error());
  }
  // Prepare: each category folder once, in the order the files first need them. One that
  // someone else made meanwhile is not the run's.
  std::vector<std::string> made_here;
  for (const auto category : categories) {
    bool made = false;
    auto ensured = ensure_category_folder(ops, folders, category, &made);
    if (made) made_here.emplace_back(category);
    if (!ensured) {
      remove_empty_category_folders(ops, folders.root_handle(), folders.root(), made_here);
      return fail(ensured.error());
    }
  }
  journal.created_folders = std::move(made_here);
  // Move.
  std::vector<Move> done;
  done.reserve(ready.size());
  const int root_folder = folders.root_handle();
  for (const auto* item : ready) {
    const char* name = entry_name(item->source);
    const int to_folder = folders.handle(item->category);
    const Place from(root_folder, name, item->source), to(to_folder, name, item->destination);
    if (auto moved = move_no_clobber(ops, from, to); !moved) {
      const auto stranded = undo_moves(ops, done);
      // Every file back: the run changed nothing, its folders included.
      if (stranded.empty()) remove_empty_category_folders(ops, root_folder, folders.root(), journal.created_folders);
      return fail(with_stranded(moved.error(), stranded));
    }
    done.push_back({root_folder, &item->source, to_folder, &item->destination});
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
  std::vector<const OrganizationItem*> to_move, leftover_links;
  to_move.reserve(journal.moves.size());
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
    bool at_source = false;
    if (in_root) {
      at_source = in_root->contains(entry_name(move.source));
    } else {
      auto occupied = entry_exists(root_folder, move.source);
      if (!occupied) return fail(occupied.error());
      at_source = *occupied;
    }
    auto meta = folders.destination_metadata(move.category, move.destination);
    if (at_source) {
      auto back = already_back(root_folder, move, meta);
      if (!back) return fail(back.error());
      if (*back == Back::No) return fail(std::string(kOccupiedText));
      if (*back == Back::BesideLink) leftover_links.push_back(&move);
      continue;
    }
    if (!meta) return fail(io_action_error("recheck organized file", move.destination, meta.error()));
    if (is_link_or_folder(*meta) || meta->size_bytes != move.size_bytes) {
      return fail(std::string(kOrganizedFileChangedText));
    }
    to_move.push_back(&move);
  }

  // A run cut short between the link and the removal of its source left the file under both
  // names: the one at the source stays.
  for (const auto* move : leftover_links) {
    const Place at(folders.handle(move->category), entry_name(move->destination), move->destination);
    if (auto removed = ops.remove_file(at)) {
      return fail(io_action_error("remove moved source", move->destination, removed));
    }
  }

  // Move back, the last move first; a failure re-applies what was already put back.
  std::vector<Move> put_back;
  put_back.reserve(to_move.size());
  for (auto it = to_move.rbegin(); it != to_move.rend(); ++it) {
    const OrganizationItem& move = **it;
    const char* name = entry_name(move.source);
    const int from_folder = folders.handle(move.category);
    const Place from(from_folder, name, move.destination), to(root_folder, name, move.source);
    if (auto moved = move_no_clobber(ops, from, to); !moved) {
      return fail(with_stranded(moved.error(), undo_moves(ops, put_back)));
    }
    put_back.push_back({from_folder, &move.destination, root_folder, &move.source});
  }
  return {};
}

void remove_created_folders(FileOps& ops, const OrganizationJournal& journal) {
  if (journal.created_folders.empty()) return;
  auto root = resolve_same_root(journal.root);
  if (!root) return;
  auto opened = CategoryFolders::open(*root);
  if (!opened) return;
  remove_empty_category_folders(ops, opened->root_handle(), *root, journal.created_folders);
}

}  // namespace kel::organizer
