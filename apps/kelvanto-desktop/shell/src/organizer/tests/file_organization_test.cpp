#include <gtest/gtest.h>

#include <optional>

#include "../execute.hpp"
#include "../file_organization.hpp"
#include "../journal_store.hpp"
#include "../scan.hpp"
#include "kelvanto/core/random.hpp"
#include "support.hpp"

namespace kel::organizer {
namespace {

using testing::FailingOps;
using testing::OrganizerFolder;
using testing::snapshot;

class FileOrganization : public OrganizerFolder {
 protected:
  void three_files() {
    file("a.txt", "alpha");
    file("b.png", "bravo");
    file("c.zip", "charlie");
  }
  fs::path journals() const { return state_ / "file-organizer"; }

  OrganizerPlans plans_;
  FailingOps ops_;
};

TEST_F(FileOrganization, PreviewExecuteUndoAndHistory) {
  three_files();
  const auto before = snapshot(root_);
  auto preview = plan_file_organization(root_.string(), plans_);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_TRUE(is_journal_id(preview->plan_id));
  EXPECT_EQ(preview->plan_id[14], '4');

  auto journal = execute_file_organization(preview->plan_id, plans_, ops_);
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(journal->moves.size(), 3u);
  const auto file_path = journals() / (journal->journal_id + ".json");
  EXPECT_EQ(testing::read_bytes(file_path), encode_journal_file(*journal).value());
  EXPECT_EQ(read_organizer_journal(journal->journal_id).value(), *journal);

  auto history = get_file_organizer_history();
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].journal_id, journal->journal_id);
  EXPECT_EQ((*history)[0].moved_count, 3u);

  // The same preview cannot run twice.
  EXPECT_EQ(execute_file_organization(preview->plan_id, plans_, ops_).error(), kPreviewExpiredText);

  auto undone = undo_file_organization(journal->journal_id, ops_);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(*undone, 3u);
  // The category folders the run made went with it.
  EXPECT_EQ(snapshot(root_), before);
  EXPECT_TRUE(fs::exists(journals() / (journal->journal_id + ".restored.json")));
  EXPECT_TRUE(get_file_organizer_history()->empty());
  EXPECT_EQ(undo_file_organization(journal->journal_id, ops_).error(),
            "Could not read the organizer journal (No such file or directory (os error 2))");
}

// The journal names the folders its run made; the undo removes those it leaves empty and
// no other: not one that was there before (empty or not), not one that took a file since.
TEST_F(FileOrganization, UndoRemovesOnlyTheEmptyFoldersItsRunMade) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // category folders there before the run ("Name/" empty)
    std::vector<std::string> added;   // files put into category folders after the run
    std::vector<std::string> made;    // what the journal names
    std::vector<std::string> left;    // category folders left after the undo
  };
  const Case cases[] = {
      {"all made by the run", {}, {}, {"Documents", "Images", "Archives"}, {}},
      {"one there before with a file", {"Documents/old.txt"}, {}, {"Images", "Archives"}, {"Documents"}},
      {"one there before, empty", {"Images/"}, {}, {"Documents", "Archives"}, {"Images"}},
      {"one made by the run that took a file since", {}, {"Archives/new.zip"}, {"Documents", "Images", "Archives"},
       {"Archives"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::remove_all(state_);
    fs::create_directory(root_);
    three_files();
    for (const auto& entry : c.before) {
      fs::create_directories(root_ / fs::path(entry).parent_path());
      if (!entry.ends_with('/')) file(entry, "there before");
    }
    const auto before = snapshot(root_);
    auto preview = plan_file_organization(root_.string(), plans_);
    ASSERT_TRUE(preview) << preview.error();
    auto journal = execute_file_organization(preview->plan_id, plans_, ops_);
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(journal->created_folders, c.made);
    EXPECT_EQ(read_organizer_journal(journal->journal_id).value().created_folders, c.made);
    for (const auto& entry : c.added) file(entry, "added");

    ASSERT_TRUE(undo_file_organization(journal->journal_id, ops_));
    auto after = snapshot(root_);
    for (const auto& entry : c.added) EXPECT_EQ(after.erase(entry), 1u) << entry;
    auto expected = before;
    for (const auto& folder : c.left) expected.emplace(folder, "<dir>");
    EXPECT_EQ(after, expected);
  }
}

// A folder that cannot be removed leaves the undo a success with every file back; an undo
// done again afterwards (as after a kill between the two) removes it.
TEST_F(FileOrganization, AFolderThatCannotBeRemovedStaysUntilTheNextUndo) {
  three_files();
  const auto before = snapshot(root_);
  auto preview = plan_file_organization(root_.string(), plans_);
  ASSERT_TRUE(preview);
  auto journal = execute_file_organization(preview->plan_id, plans_, ops_);
  ASSERT_TRUE(journal) << journal.error();
  ops_.fail_on = [](FailingOps::Kind kind, int, const fs::path& path) {
    return kind == FailingOps::Kind::RemoveFolder && path.filename() == "Images";
  };
  ASSERT_TRUE(restore_from_journal(ops_, *journal));
  remove_created_folders(ops_, *journal);
  auto after = snapshot(root_);
  EXPECT_EQ(after.erase("Images"), 1u);
  EXPECT_EQ(after, before);
  ops_.fail_on = [](FailingOps::Kind, int, const fs::path&) { return false; };
  ASSERT_TRUE(undo_file_organization(journal->journal_id, ops_));
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(FileOrganization, OnlyTheLatestPreviewRuns) {
  three_files();
  auto first = plan_file_organization(root_.string(), plans_);
  auto second = plan_file_organization(root_.string(), plans_);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->plan_id, second->plan_id);
  // A failed preview leaves the last good one in place.
  EXPECT_EQ(plan_file_organization("/", plans_).error(), kFilesystemRootText);
  EXPECT_EQ(execute_file_organization(first->plan_id, plans_, ops_).error(), kPreviewExpiredText);

  // A failing execution uses its preview up too.
  file("a.txt", "edited after the preview");
  auto failed = execute_file_organization(second->plan_id, plans_, ops_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            (root_ / "a.txt").string() + " changed after the preview; create a new preview before moving files");
  EXPECT_EQ(execute_file_organization(second->plan_id, plans_, ops_).error(), kPreviewExpiredText);
}

TEST_F(FileOrganization, BrokenStateLockIsReported) {
  three_files();
  auto preview = plan_file_organization(root_.string(), plans_);
  ASSERT_TRUE(preview);
  plans_.plans.lock()->poison();
  EXPECT_EQ(plan_file_organization(root_.string(), plans_).error(), kStateUnavailableText);
  EXPECT_EQ(execute_file_organization(preview->plan_id, plans_, ops_).error(), kStateUnavailableText);
}

TEST_F(FileOrganization, JournalThatCannotBeStoredRollsTheMovesBack) {
  three_files();
  const auto before = snapshot(root_);
  testing::write_bytes(state_, "a file where the state folder should be");
  auto preview = plan_file_organization(root_.string(), plans_);
  ASSERT_TRUE(preview);
  auto journal = execute_file_organization(preview->plan_id, plans_, ops_);
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error(),
            "Could not create the local organizer journal folder (Not a directory (os error 20)); no files were changed");
  // The journal is stored before the first folder is made: nothing changed, and no journal is
  // left.
  EXPECT_EQ(snapshot(root_), before);
  EXPECT_FALSE(fs::exists(journals()));

  // When the finished run's journal cannot be stored, every file goes back, and the category
  // folders the run made go as well.
  fs::remove(state_);
  preview = plan_file_organization(root_.string(), plans_);
  ASSERT_TRUE(preview);
  ops_.fail_on = [this](FailingOps::Kind kind, int, const fs::path& from) {
    if (kind == FailingOps::Kind::Rename && from == root_ / "c.zip") {
      fs::remove_all(journals());
      testing::write_bytes(journals(), "a file where the journal folder should be");
    }
    return false;
  };
  journal = execute_file_organization(preview->plan_id, plans_, ops_);
  ASSERT_FALSE(journal);
  EXPECT_TRUE(journal.error().ends_with("; no files were changed")) << journal.error();
  EXPECT_EQ(snapshot(root_), before);
  fs::remove_all(state_);

  // When the finished run's journal cannot be stored and the rollback fails as well, both
  // reasons are given.
  preview = plan_file_organization(root_.string(), plans_);
  ASSERT_TRUE(preview);
  // The journal folder turns into a file during the last move; then putting b.png back fails,
  // and so does moving c.zip, already back, to its folder again.
  ops_.fail_on = [this, failed = false](FailingOps::Kind kind, int, const fs::path& from) mutable {
    if (kind == FailingOps::Kind::Rename && from == root_ / "c.zip") {
      fs::remove_all(journals());
      testing::write_bytes(journals(), "a file where the journal folder should be");
    }
    failed = failed || (kind == FailingOps::Kind::Rename && from == root_ / "Images" / "b.png");
    return failed;
  };
  journal = execute_file_organization(preview->plan_id, plans_, ops_);
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error(),
            "Could not create the local organizer journal folder (Not a directory (os error 20)); automatic rollback "
            "also failed (Could not reserve destination for " + (root_ / "b.png").string() +
                " (Permission denied (os error 13)); these files could not be moved back and remain at: " +
                (root_ / "c.zip").string() + ")");
}

TEST_F(FileOrganization, ARunIsJournalledBeforeItsFirstMove) {
  three_files();
  const auto before = snapshot(root_);
  auto preview = plan_file_organization(root_.string(), plans_);
  ASSERT_TRUE(preview);
  // At the first move the journal already names all three files, marked pending.
  std::optional<OrganizationJournal> ahead;
  std::string ahead_text;
  ops_.fail_on = [&](FailingOps::Kind kind, int count, const fs::path&) {
    if (kind == FailingOps::Kind::Rename && count == 1) {
      const auto history = get_file_organizer_history();
      EXPECT_EQ(history->size(), 1u);
      ahead = read_organizer_journal(history->at(0).journal_id).value();
      ahead_text = testing::read_bytes(journals() / (ahead->journal_id + ".json"));
    }
    return false;
  };
  auto journal = execute_file_organization(preview->plan_id, plans_, ops_);
  ASSERT_TRUE(journal) << journal.error();
  ASSERT_TRUE(ahead);
  EXPECT_EQ(ahead->moves, journal->moves);
  EXPECT_TRUE(ahead_text.ends_with(",\n  \"pending\": true\n}")) << ahead_text;
  // The finished run's journal replaced it, in the plain form.
  EXPECT_EQ(testing::read_bytes(journals() / (journal->journal_id + ".json")), encode_journal_file(*journal).value());

  // A run whose move fails and rolls back leaves no journal; one whose rollback fails keeps it.
  for (const bool rollback_fails : {false, true}) {
    SCOPED_TRACE(rollback_fails);
    ASSERT_TRUE(undo_file_organization(journal->journal_id, ops_));
    fs::remove_all(journals());
    preview = plan_file_organization(root_.string(), plans_);
    ASSERT_TRUE(preview);
    ops_.fail_on = [&](FailingOps::Kind kind, int count, const fs::path&) {
      return kind == FailingOps::Kind::Rename && (count == 3 || (rollback_fails && count == 4));
    };
    ops_.renames = 0;
    auto failed = execute_file_organization(preview->plan_id, plans_, ops_);
    ASSERT_FALSE(failed);
    auto history = get_file_organizer_history();
    ASSERT_EQ(history->size(), rollback_fails ? 1u : 0u);
    ops_.fail_on = [](FailingOps::Kind, int, const fs::path&) { return false; };
    if (rollback_fails) {
      // The undo brings the stranded file back and counts the others as back already.
      EXPECT_EQ(undo_file_organization(history->at(0).journal_id, ops_).value(), 3u);
    }
    // Either way the folder is as it was, the category folders the run made gone with it.
    EXPECT_EQ(snapshot(root_), before);
    journal = execute_file_organization(plan_file_organization(root_.string(), plans_)->plan_id, plans_, ops_).value();
  }
}

TEST_F(FileOrganization, JournalThatCannotTakeItsNameIsNotCommitted) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  fs::create_directories(journals() / (id + ".json") / "in-the-way");
  auto written = store_organizer_journal(id, organizer_journal_text({1, id, root_, {}, 5, {}}).value());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Could not commit the organizer journal (Is a directory (os error 21))");
  // No temporary file is left and nothing else appeared.
  EXPECT_EQ(std::distance(fs::directory_iterator(journals()), fs::directory_iterator()), 1);
}

TEST_F(FileOrganization, TheFinishedRunsJournalIsTheAheadTextWithItsTime) {
  // A quotation mark and the key's own text inside a path stay as they are.
  OrganizationJournal journal{1, "0f8fad5b-d9cb-469f-a165-70867728950e", root_, {}, 5, {}};
  journal.moves.push_back({root_ / "x\": 7.txt", root_ / "Documents" / "x\": 7.txt", "Documents", 1, 2,
                           OrganizationStatus::Ready, std::nullopt});
  journal.moves[0].source = root_ / "\"completed_unix_ms\": 1.txt";
  const auto ahead = organizer_journal_text(journal).value();
  journal.completed_unix_ms = 18446744073709551615u;
  EXPECT_EQ(with_completed_time(ahead, journal.completed_unix_ms), encode_journal_file(journal).value());
}

TEST_F(FileOrganization, JournalIds) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(36, '-'), true},
      {"0F8FAD5B-d9cb-469f-a165-70867728950e", true},
      {std::string(35, 'a'), false},
      {std::string(37, 'a'), false},
      {std::string(35, 'a') + "_", false},
      {std::string(35, 'a') + " ", false},
      {std::string(34, 'a') + "é", false},
      {"../../../../../../../../../etc/passw", false},
  };
  for (const auto& [id, valid] : cases) {
    EXPECT_EQ(is_journal_id(id), valid) << id;
    if (!valid) {
      EXPECT_EQ(organizer_journal_path(id).error(), "Invalid organizer journal id");
      EXPECT_EQ(undo_file_organization(id, ops_).error(), "Invalid organizer journal id");
    }
  }
}

TEST_F(FileOrganization, ReadingJournalsById) {
  fs::create_directories(journals());
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string other = "11111111-2222-4333-8444-555555555555";
  OrganizationJournal journal{1, id, root_, {}, 5, {}};
  testing::write_bytes(journals() / (id + ".json"), encode_journal_file(journal).value());
  testing::write_bytes(journals() / (other + ".json"), encode_journal_file(journal).value());
  EXPECT_EQ(read_organizer_journal(id).value(), journal);
  EXPECT_EQ(read_organizer_journal(other).error(), "Organizer journal identity mismatch");
  testing::write_bytes(journals() / (other + ".json"), "");
  EXPECT_EQ(read_organizer_journal(other).error(),
            "Could not decode the organizer journal (EOF while parsing a value at line 1 column 0)");
  // An empty journal reads but cannot be undone.
  EXPECT_EQ(undo_file_organization(id, ops_).error(), "Unsupported or empty organizer journal");
  EXPECT_TRUE(fs::exists(journals() / (id + ".json")));
}

TEST_F(FileOrganization, HistoryListsTheTwentyNewest) {
  EXPECT_TRUE(get_file_organizer_history()->empty());
  EXPECT_FALSE(fs::exists(state_));  // nothing created by looking

  fs::create_directories(journals());
  for (int i = 0; i < 25; ++i) {
    auto id = uuid_hyphenated(uuid_v4().value());
    OrganizationJournal journal{i == 3 ? 2u : 1u, id, root_, {}, 1000u + static_cast<std::uint64_t>(i), {}};
    testing::write_bytes(journals() / (id + ".json"), encode_journal_file(journal).value());
  }
  const std::string foreign = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  OrganizationJournal named_other{1, "bbbbbbbb-aaaa-4aaa-8aaa-aaaaaaaaaaaa", root_, {}, 9999, {}};
  testing::write_bytes(journals() / (foreign + ".json"), encode_journal_file(named_other).value());
  testing::write_bytes(journals() / "cccccccc-aaaa-4aaa-8aaa-aaaaaaaaaaaa.json", "{not json");
  OrganizationJournal set_aside{1, "dddddddd-aaaa-4aaa-8aaa-aaaaaaaaaaaa", root_, {}, 8888, {}};
  testing::write_bytes(journals() / "dddddddd-aaaa-4aaa-8aaa-aaaaaaaaaaaa.restored.json",
                       encode_journal_file(set_aside).value());
  testing::write_bytes(journals() / "dddddddd-aaaa-4aaa-8aaa-aaaaaaaaaaaa.tmp", encode_journal_file(set_aside).value());
  fs::create_directory(journals() / "eeeeeeee-aaaa-4aaa-8aaa-aaaaaaaaaaaa.json");

  auto history = get_file_organizer_history();
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), kHistoryLength);
  for (std::size_t i = 0; i < history->size(); ++i) {
    EXPECT_EQ((*history)[i].completed_unix_ms, 1024u - i);
    EXPECT_EQ((*history)[i].moved_count, 0u);
    EXPECT_EQ((*history)[i].root, root_);
  }
}

TEST_F(FileOrganization, HistoryFolderThatCannotBeListed) {
  fs::create_directories(state_);
  testing::write_bytes(journals(), "not a folder");
  EXPECT_EQ(get_file_organizer_history().error(), "Could not read organizer history (Not a directory (os error 20))");
}

}  // namespace
}  // namespace kel::organizer
