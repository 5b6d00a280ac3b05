/*
 * Runs the organizer on real files: a folder is scanned into a plan, the plan is executed into a
 * journal and the journal is restored, with snapshots of the folder compared around each step.
 * File operations go through FailingOps, whose fail_on hook receives the kind of operation, its
 * running count within that kind and a path, and makes the operation fail by returning true. Those
 * counts follow the order of the moves: a to e on the way out, the reverse for a rollback or a
 * restore. A test that reuses one FailingOps for a run and a restore has to reset renames before
 * it relies on counts. The table tests rebuild the root for each case.
 */
#include <gtest/gtest.h>

#include <set>

#include "../execute.hpp"
#include "../scan.hpp"
#include "support.hpp"

namespace kel::organizer {
namespace {

using testing::FailingOps;
using testing::OrganizerFolder;
using testing::snapshot;

// A fixed id lets the tests check that the journal carries the id passed in by the caller.
constexpr const char* kJournalId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class OrganizerExecute : public OrganizerFolder {
 protected:
  // Five ready files in plan order a..e, in three categories, plus one conflict.
  void five_files() {
    file("a.txt", "alpha");
    file("b.png", "bravo-png");
    file("c.txt", "charlie");
    // The length is given because the text starts with a NUL, which would otherwise end it at
    // once: three control bytes and the five letters of delta make 8.
    file("d.mp3", std::string("\0\1\2delta", 8));
    file("e.txt", "echo");
    // Documents is there before the run while Images and Audio are not, so a run makes two
    // folders, and a rollback has to tell those two from the one it found.
    fs::create_directory(root_ / "Documents");
    // This file holds the place that taken.txt in the root would move to, which makes that one the
    // conflict.
    file("Documents/taken.txt", "old");
    file("taken.txt", "new");
  }
  // Scans the folder as it is at the moment of the call, so the files must be written first. It
  // uses EXPECT because the gtest ASSERT macros need a function that returns void; after a failed
  // scan the caller gets an empty plan.
  OrganizationPlan plan() {
    auto scanned = scan_organizer_folder(root_.string());
    EXPECT_TRUE(scanned) << scanned.error();
    return scanned.value_or(OrganizationPlan{});
  }
  std::string occupied() const { return std::string(kOccupiedText); }
};

TEST_F(OrganizerExecute, ExecuteThenRestoreLeavesTheFolderAsItWas) {
  // The second pass turns rename off, so each move becomes a link followed by a delete. The
  // journal and the folder must come out the same either way.
  for (bool linked_moves : {false, true}) {
    SCOPED_TRACE(linked_moves ? "link and delete" : "rename without replace");
    fs::remove_all(root_);
    fs::create_directory(root_);
    five_files();
    const auto before = snapshot(root_);
    FailingOps ops;
    ops.no_rename = linked_moves;

    auto journal = execute_organization_plan(ops, plan(), kJournalId);
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(journal->journal_id, kJournalId);
    EXPECT_EQ(journal->root, root_);
    // Six files lie directly in the root, but the conflicting taken.txt gets no move.
    ASSERT_EQ(journal->moves.size(), 5u);
    EXPECT_GT(journal->completed_unix_ms, 0u);
    for (const auto& move : journal->moves) {
      // symlink_status looks at the entry itself, so even a dangling link left at the source would
      // count as still there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(move.source)));
      // Snapshot keys are paths relative to the root, so the bare file name finds the bytes the
      // file had before the run.
      EXPECT_EQ(testing::read_bytes(move.destination), before.at(move.source.filename().string()));
      EXPECT_EQ(move.status, OrganizationStatus::Ready);
    }
    // The journal keeps plan order, so index 3 is the fourth file, d.mp3.
    EXPECT_EQ(journal->moves[3].destination, root_ / "Audio" / "d.mp3");
    EXPECT_EQ(testing::read_bytes(root_ / "taken.txt"), "new");

    ASSERT_TRUE(restore_from_journal(ops, *journal));
    // Only the empty category folders made by the run stay behind.
    auto after = snapshot(root_);
    // Documents is not listed because it was there before the run. Once the two new folders are
    // checked and erased, the rest must equal the first snapshot exactly, taken.txt included.
    for (const char* made : {"Images", "Audio"}) {
      EXPECT_EQ(after[made], "<dir>");
      EXPECT_TRUE(fs::is_empty(root_ / made));
      after.erase(made);
    }
    EXPECT_EQ(after, before);
  }
}

// A run that fails and puts every file back leaves the folder as it was: the category folders
// it made go too, the one that was there before stays.
TEST_F(OrganizerExecute, FailedRunRollsBackTheEarlierMovesAndTheFoldersItMade) {
  struct Case {
    const char* name;
    FailingOps::Kind kind;
    int count;
    std::string error;
  };
  // Counts run per kind. Renames 1 and 2 move a.txt and b.png, so the third is c.txt. Documents
  // exists and needs no MakeFolder, so Images is the first folder made and Audio the second.
  const Case cases[] = {
      {"the third move", FailingOps::Kind::Rename, 3,
       "Could not reserve destination for " + (root_ / "Documents" / "c.txt").string() +
           " (Permission denied (os error 13))"},
      {"the second folder", FailingOps::Kind::MakeFolder, 2,
       "Could not create category folder " + (root_ / "Audio").string() + " (Permission denied (os error 13))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    five_files();
    const auto before = snapshot(root_);
    // A new FailingOps for each case starts the counts from zero again; a shared one would carry
    // over the renames of the case before.
    FailingOps ops;
    ops.fail_on = [&c](FailingOps::Kind kind, int count, const fs::path&) { return kind == c.kind && count == c.count; };
    auto journal = execute_organization_plan(ops, plan(), kJournalId);
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error(), c.error);
    EXPECT_EQ(snapshot(root_), before);
  }
}

TEST_F(OrganizerExecute, RollbackThatCannotPutAFileBackSaysWhereItIs) {
  five_files();
  FailingOps ops;
  // The third move fails, then the first move back (of b.png) fails too.
  ops.fail_on = [](FailingOps::Kind kind, int count, const fs::path&) {
    return kind == FailingOps::Kind::Rename && (count == 3 || count == 4);
  };
  // Renames 1 and 2 move a.txt and b.png, 3 fails on c.txt, 4 fails to bring b.png back and 5
  // brings a.txt back. One file that is stuck does not stop the rollback of the others, and the
  // message names the place where it now lies.
  auto journal = execute_organization_plan(ops, plan(), kJournalId);
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error(), "Could not reserve destination for " + (root_ / "Documents" / "c.txt").string() +
                                 " (Permission denied (os error 13)); these files could not be moved back and "
                                 "remain at: " + (root_ / "Images" / "b.png").string());
  EXPECT_TRUE(fs::exists(root_ / "Images" / "b.png"));
  EXPECT_TRUE(fs::exists(root_ / "a.txt"));
}

TEST_F(OrganizerExecute, MoveWithoutRenameRemovesTheLinkWhenTheSourceStays) {
  file("a.txt", "alpha");
  fs::create_directory(root_ / "Documents");
  FailingOps ops;
  ops.no_rename = true;
  // With rename off, the file is linked at the destination first and its source removed second.
  // Failing just the first Remove hits the source and leaves a later removal free to succeed,
  // which is how the new link can be taken away again.
  ops.fail_on = [](FailingOps::Kind kind, int count, const fs::path&) {
    return kind == FailingOps::Kind::Remove && count == 1;
  };
  auto moved = move_no_clobber(ops, root_ / "a.txt", root_ / "Documents" / "a.txt");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(),
            "Could not remove moved source " + (root_ / "a.txt").string() + " (Permission denied (os error 13))");
  EXPECT_EQ(testing::read_bytes(root_ / "a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(root_ / "Documents" / "a.txt"));

  // Neither way of moving replaces an existing file.
  file("Documents/a.txt", "other");
  // fail_on is still set, but its one failure is already used up, so the refusal here comes from
  // the file system: the destination exists.
  for (bool linked : {false, true}) {
    ops.no_rename = linked;
    auto refused = move_no_clobber(ops, root_ / "a.txt", root_ / "Documents" / "a.txt");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not reserve destination for " + (root_ / "Documents" / "a.txt").string() +
                                   " (File exists (os error 17))");
    EXPECT_EQ(testing::read_bytes(root_ / "Documents" / "a.txt"), "other");
    EXPECT_EQ(testing::read_bytes(root_ / "a.txt"), "alpha");
  }
}

TEST_F(OrganizerExecute, RecheckRefusesChangedFilesAndPlans) {
  // change alters either the folder on disk or the plan itself, after the preview was made;
  // message gives the refusal expected for it.
  struct Case {
    const char* name;
    std::function<void(OrganizationPlan&)> change;
    std::function<std::string()> message;
  };
  auto item_named = [](OrganizationPlan& p, const char* name) -> OrganizationItem& {
    for (auto& item : p.items) {
      if (item.source.filename() == name) return item;
    }
    // Throwing makes a mistyped name fail the test, where returning some other item would quietly
    // test the wrong change.
    throw std::runtime_error("no item");
  };
  constexpr std::string_view outside = "The organizer plan attempts to move a file outside its selected folder";
  const Case cases[] = {
      {"edited to another size", [&](OrganizationPlan&) { file("c.txt", "longer text"); },
       [&] { return (root_ / "c.txt").string() + " changed after the preview; create a new preview before moving files"; }},
      {"touched", [&](OrganizationPlan&) { fs::last_write_time(root_ / "e.txt", fs::file_time_type::clock::now() + std::chrono::hours(1)); },
       [&] { return (root_ / "e.txt").string() + " changed after the preview; create a new preview before moving files"; }},
      {"replaced by a folder", [&](OrganizationPlan&) { fs::remove(root_ / "a.txt"); fs::create_directory(root_ / "a.txt"); },
       [&] { return (root_ / "a.txt").string() + " changed after the preview; create a new preview before moving files"; }},
      {"gone", [&](OrganizationPlan&) { fs::remove(root_ / "a.txt"); },
       [&] { return "Could not recheck source file " + (root_ / "a.txt").string() + " (No such file or directory (os error 2))"; }},
      {"destination taken", [&](OrganizationPlan&) { file("Documents/e.txt"); },
       [&] { return (root_ / "Documents" / "e.txt").string() + " now conflicts with an existing file or folder; create a new preview"; }},
      {"category became a file", [&](OrganizationPlan&) { file("Images"); },
       [&] { return (root_ / "Images" / "b.png").string() + " now conflicts with an existing file or folder; create a new preview"; }},
      {"category became a link", [&](OrganizationPlan&) { fs::create_directory(base_ / "elsewhere"); fs::create_directory_symlink(base_ / "elsewhere", root_ / "Images"); },
       [&] { return (root_ / "Images" / "b.png").string() + " now conflicts with an existing file or folder; create a new preview"; }},
      {"version", [](OrganizationPlan& p) { p.schema_version = 2; }, [] { return std::string("Unsupported organizer plan version"); }},
      {"count", [](OrganizationPlan& p) { p.ready_count = 4; }, [] { return std::string("The organizer plan has no valid files to move"); }},
      {"all conflicts", [](OrganizationPlan& p) { for (auto& i : p.items) i.status = OrganizationStatus::Conflict; p.ready_count = 0; },
       [] { return std::string("The organizer plan has no valid files to move"); }},
      {"duplicate", [](OrganizationPlan& p) { p.items.push_back(p.items.front()); ++p.ready_count; },
       [] { return std::string("The organizer plan contains duplicate files"); }},
      {"duplicate written with a doubled separator", [](OrganizationPlan& p) {
         auto again = p.items.front();
         // The text of this path differs from the first one, but both have the same components, so
         // a duplicate check on raw strings would miss it.
         again.source = fs::path(again.source.parent_path().native() + "//" + again.source.filename().native());
         p.items.push_back(again);
         // The count must match the number of ready items, or the plan is refused for its count
         // before the duplicate is reported.
         ++p.ready_count;
       },
       [] { return std::string("The organizer plan contains duplicate files"); }},
      {"unknown category", [&](OrganizationPlan& p) { item_named(p, "a.txt").category = "documents"; },
       [] { return std::string("The organizer plan contains an invalid move"); }},
      {"no file name", [&](OrganizationPlan& p) { item_named(p, "a.txt").source = root_ / ""; },
       [] { return std::string("The organizer plan contains an invalid filename"); }},
      {"source outside", [&](OrganizationPlan& p) { item_named(p, "a.txt").source = base_ / "a.txt"; }, [&] { return std::string(outside); }},
      {"destination elsewhere", [&](OrganizationPlan& p) { item_named(p, "a.txt").destination = root_ / "Documents" / "z.txt"; }, [&] { return std::string(outside); }},
      {"category not the file's", [&](OrganizationPlan& p) { auto& i = item_named(p, "a.txt"); i.category = "Code"; i.destination = root_ / "Code" / "a.txt"; },
       [&] { return std::string(outside); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    five_files();
    auto p = plan();
    c.change(p);
    // Taken after the change, so the comparison below shows what the refused run did and not what
    // the case itself edited.
    const auto before = snapshot(root_);
    FailingOps ops;
    auto journal = execute_organization_plan(ops, p, kJournalId);
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error(), c.message());
    EXPECT_EQ(snapshot(root_), before);  // no folder made, no file moved
    // An equal snapshot would also result from moves that were made and rolled back. The zero
    // counts prove that the refusal came before the first rename, link or folder.
    EXPECT_EQ(ops.renames + ops.links + ops.folders, 0);
  }
}

TEST_F(OrganizerExecute, RootThatChangedSincePreview) {
  // base/p/root previewed; then p is swapped for a link to a copy elsewhere.
  const auto parent = base_ / "p";
  fs::create_directories(parent / "root");
  testing::write_bytes(parent / "root" / "a.txt", "a");
  auto p = scan_organizer_folder((parent / "root").string());
  ASSERT_TRUE(p) << p.error();
  // The link keeps the old path working and a.txt can still be found through it, so a check that
  // the files exist would pass. The run is refused because the root is now reached through a link.
  fs::rename(parent, base_ / "q");
  fs::create_directory_symlink(base_ / "q", parent);
  FailingOps ops;
  EXPECT_EQ(execute_organization_plan(ops, *p, kJournalId).error(), kRootChangedText);

  // The root itself turned into a link.
  file("a.txt");
  auto direct = scan_organizer_folder(root_.string());
  ASSERT_TRUE(direct) << direct.error();
  fs::rename(root_, base_ / "moved");
  fs::create_directory_symlink(base_ / "moved", root_);
  EXPECT_EQ(execute_organization_plan(ops, *direct, kJournalId).error(), kRootNotFolderText);
  // Removing a link leaves the folder it points to alone. The link has to go first, since a folder
  // cannot be renamed onto it.
  fs::remove(root_);
  fs::rename(base_ / "moved", root_);
}

TEST_F(OrganizerExecute, CategoryFolderIsMadeOnlyWhereSafe) {
  FailingOps ops;
  auto folders = CategoryFolders::open(root_);
  ASSERT_TRUE(folders) << folders.error();
  ASSERT_TRUE(ensure_category_folder(ops, *folders, "Video"));
  EXPECT_TRUE(fs::is_directory(root_ / "Video"));
  EXPECT_GE(folders->handle("Video"), 0);
  // Asking again for a folder that is already there succeeds, so several files can share one
  // category.
  ASSERT_TRUE(ensure_category_folder(ops, *folders, "Video"));

  // The link leads to a real folder, yet it is refused: files moved through it would land outside
  // the root. No handle is kept for it, hence the -1 below.
  fs::create_directory_symlink(base_, root_ / "Code");
  EXPECT_EQ(ensure_category_folder(ops, *folders, "Code").error(),
            (root_ / "Code").string() + " is not a safe category folder");
  EXPECT_EQ(folders->handle("Code"), -1);
  // The count is ignored here because making Video has already used up the first one.
  ops.fail_on = [](FailingOps::Kind kind, int, const fs::path&) { return kind == FailingOps::Kind::MakeFolder; };
  EXPECT_EQ(ensure_category_folder(ops, *folders, "Audio").error(),
            "Could not create category folder " + (root_ / "Audio").string() + " (Permission denied (os error 13))");
}

TEST_F(OrganizerExecute, RestoreValidatesEverythingFirst) {
  struct Case {
    const char* name;
    std::function<void(OrganizationJournal&)> change;
    std::function<std::string()> message;
  };
  // Moves are in plan order, so index 0 is a.txt, 1 is b.png and 4 is e.txt. Paths that do not fit
  // root, category and name get the same answer as an occupied original path, and a dangling link
  // counts as occupying its path.
  const Case cases[] = {
      {"original path occupied", [&](OrganizationJournal&) { file("c.txt", "a new c"); }, [&] { return occupied(); }},
      {"dangling link at an original path", [&](OrganizationJournal&) { fs::create_symlink(base_ / "none", root_ / "e.txt"); },
       [&] { return occupied(); }},
      {"organized file edited to another size", [&](OrganizationJournal&) { file("Documents/a.txt", "alpha and more"); },
       [] { return std::string(kOrganizedFileChangedText); }},
      {"organized file moved away", [&](OrganizationJournal&) { fs::rename(root_ / "Audio" / "d.mp3", base_ / "d.mp3"); },
       [&] { return "Could not recheck organized file " + (root_ / "Audio" / "d.mp3").string() +
                    " (No such file or directory (os error 2))"; }},
      {"category folder replaced", [&](OrganizationJournal&) { fs::rename(root_ / "Images", base_ / "Images"); file("Images"); },
       [&] { return occupied(); }},
      {"move outside the root", [&](OrganizationJournal& j) { j.moves[0].source = base_ / "a.txt"; }, [&] { return occupied(); }},
      {"destination not root/category/name", [&](OrganizationJournal& j) { j.moves[1].destination = root_ / "Images" / "x.png"; },
       [&] { return occupied(); }},
      {"unknown category", [&](OrganizationJournal& j) { j.moves[1].category = "Pictures"; }, [&] { return occupied(); }},
      {"no file name", [&](OrganizationJournal& j) { j.moves[4].source = root_ / ""; },
       [] { return std::string("The organizer journal contains an invalid file"); }},
      {"version", [](OrganizationJournal& j) { j.schema_version = 2; }, [] { return std::string("Unsupported or empty organizer journal"); }},
      {"no moves", [](OrganizationJournal& j) { j.moves.clear(); }, [] { return std::string("Unsupported or empty organizer journal"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    five_files();
    FailingOps ops;
    auto journal = execute_organization_plan(ops, plan(), kJournalId);
    ASSERT_TRUE(journal) << journal.error();
    c.change(*journal);
    const auto before = snapshot(root_);
    // The run itself made five renames. Clearing them lets the last check show that the restore
    // was refused before its first move, not undone after a few.
    ops.renames = 0;
    auto restored = restore_from_journal(ops, *journal);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), c.message());
    EXPECT_EQ(snapshot(root_), before);
    EXPECT_EQ(ops.renames, 0);
  }
}

TEST_F(OrganizerExecute, OneListingOfTheRootSeesEveryKindOfEntry) {
  file("a.txt");
  fs::create_directory(root_ / "Video");
  fs::create_symlink(base_ / "none", root_ / "dangling.txt");
  auto folders = CategoryFolders::open(root_);
  ASSERT_TRUE(folders) << folders.error();
  // Names are compared as the folder stores them. A lookup by path could find A.txt on a file
  // system that ignores case, and would follow the dangling link and report it missing.
  auto names = exact_names_in(folders->root_handle());
  ASSERT_TRUE(names);
  for (const char* name : {"a.txt", "Video", "dangling.txt"}) EXPECT_TRUE(names->contains(name)) << name;
  EXPECT_FALSE(names->contains("A.txt"));
  EXPECT_FALSE(exact_names_in(-1));
}

TEST_F(OrganizerExecute, RestoreAcceptsAJournalSpelledWithDoubledSeparators) {
  five_files();
  const auto before = snapshot(root_);
  FailingOps ops;
  auto journal = execute_organization_plan(ops, plan(), kJournalId);
  ASSERT_TRUE(journal) << journal.error();
  // The same paths, component by component, as a hand-edited journal may spell them.
  journal->moves[0].source = fs::path(root_.native() + "//a.txt");
  journal->moves[0].destination = fs::path(root_.native() + "/Documents//a.txt");
  ASSERT_TRUE(restore_from_journal(ops, *journal));
  // Goes through the old entries one by one instead of comparing whole snapshots, because the
  // restore leaves the emptied Images and Audio folders behind.
  for (const auto& [path, bytes] : before) EXPECT_EQ(snapshot(root_)[path], bytes) << path;
  EXPECT_FALSE(fs::exists(root_ / "Documents" / "a.txt"));
}

TEST_F(OrganizerExecute, RestoreAcceptsAnEditThatKeepsTheSize) {
  five_files();
  FailingOps ops;
  auto journal = execute_organization_plan(ops, plan(), kJournalId);
  ASSERT_TRUE(journal);
  // Five bytes, like the original alpha, so the size check passes. The edited text is what goes
  // back to the root.
  file("Documents/a.txt", "ALPHA");
  ASSERT_TRUE(restore_from_journal(ops, *journal));
  EXPECT_EQ(testing::read_bytes(root_ / "a.txt"), "ALPHA");
}

TEST_F(OrganizerExecute, FailedRestoreMovesTheFilesPutBackAgain) {
  five_files();
  FailingOps ops;
  auto journal = execute_organization_plan(ops, plan(), kJournalId);
  ASSERT_TRUE(journal);
  const auto organized = snapshot(root_);
  // Moves back run e, d, c...: the third (c.txt) fails, e and d go to their folders again.
  ops.renames = 0;
  // The reset above makes the restore count from 1 again; the run before it had already reached 5.
  ops.fail_on = [](FailingOps::Kind kind, int count, const fs::path&) {
    return kind == FailingOps::Kind::Rename && count == 3;
  };
  auto restored = restore_from_journal(ops, *journal);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "Could not reserve destination for " + (root_ / "c.txt").string() +
                                  " (Permission denied (os error 13))");
  // The files are back in their category folders, so the same journal is still valid and can be
  // tried again below.
  EXPECT_EQ(snapshot(root_), organized);

  // When moving one of them again fails too, the answer names where it stayed.
  ops.renames = 0;
  // Renames 1 and 2 put e.txt and d.mp3 back and 3 fails on c.txt. The latest move is reversed
  // first, so 4 is d.mp3 on its way to Audio again; it fails and d.mp3 stays in the root.
  ops.fail_on = [](FailingOps::Kind kind, int count, const fs::path&) {
    return kind == FailingOps::Kind::Rename && (count == 3 || count == 4);
  };
  restored = restore_from_journal(ops, *journal);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "Could not reserve destination for " + (root_ / "c.txt").string() +
                                  " (Permission denied (os error 13)); these files could not be moved back and "
                                  "remain at: " + (root_ / "d.mp3").string());
}

}  // namespace
}  // namespace kel::organizer
