// A run or an undo killed at any of its file operations: every file stays whole at its old or
// new place, and an undo afterwards (the next start) puts every file back. The kills are real:
// a child process runs the operation and SIGKILLs itself at its Nth file operation, before or
// after doing it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "../file_organization.hpp"
#include "../journal_store.hpp"
#include "support.hpp"

namespace kel::organizer {
namespace {

using testing::OrganizerFolder;
using testing::snapshot;

// The real file system, killing the process at call `kill_at` (counted from 1 over every kind)
// before the call runs or, with `after`, once it has. `no_rename` forces the link-and-remove
// move, whose crash leaves a file under two names.
class KillingOps final : public FileOps {
 public:
  int kill_at = 0;
  bool after = false;
  bool no_rename = false;
  int calls = 0;

  std::error_code rename_no_replace(const Place& from, const Place& to) override {
    if (no_rename) return std::make_error_code(std::errc::invalid_argument);
    return step([&] { return system_file_ops().rename_no_replace(from, to); });
  }
  std::error_code link(const Place& from, const Place& to) override {
    return step([&] { return system_file_ops().link(from, to); });
  }
  std::error_code remove_file(const Place& place) override {
    return step([&] { return system_file_ops().remove_file(place); });
  }
  std::error_code make_folder(const Place& place) override {
    return step([&] { return system_file_ops().make_folder(place); });
  }
  std::error_code remove_empty_folder(const Place& place) override {
    return step([&] { return system_file_ops().remove_empty_folder(place); });
  }

 private:
  template <class Op>
  std::error_code step(Op op) {
    const bool here = ++calls == kill_at;
    if (here && !after) ::raise(SIGKILL);
    auto result = op();
    if (here && after) ::raise(SIGKILL);
    return result;
  }
};

// Six files in three categories, each with bytes of its own.
const std::map<std::string, std::string> kFiles = {
    {"a.txt", "alpha"}, {"b.png", "bravo png"}, {"c.txt", "charlie"},
    {"d.mp3", "delta mp3"}, {"e.txt", "echo"}, {"f.png", "foxtrot png"},
};
const std::map<std::string, std::string> kCategoryOf = {
    {"a.txt", "Documents"}, {"b.png", "Images"}, {"c.txt", "Documents"},
    {"d.mp3", "Audio"}, {"e.txt", "Documents"}, {"f.png", "Images"},
};

class OrganizerCrash : public OrganizerFolder {
 protected:
  void fresh() {
    fs::remove_all(root_);
    fs::remove_all(state_);
    fs::create_directory(root_);
    for (const auto& [name, bytes] : kFiles) file(name, bytes);
  }

  // Runs `body` in a child that is expected to die by SIGKILL (or finish when the kill point
  // lies beyond its last operation); answers whether it was killed.
  template <class Body>
  bool in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    return WIFSIGNALED(status);
  }

  // Every file is whole at its old or its new place, and at one of them only.
  void expect_every_file_whole() {
    for (const auto& [name, bytes] : kFiles) {
      SCOPED_TRACE(name);
      const auto old_place = root_ / name, new_place = root_ / kCategoryOf.at(name) / name;
      const bool at_old = fs::exists(old_place), at_new = fs::exists(new_place);
      ASSERT_TRUE(at_old || at_new);
      if (at_old) {
        EXPECT_EQ(testing::read_bytes(old_place), bytes);
      }
      if (at_new) {
        EXPECT_EQ(testing::read_bytes(new_place), bytes);
      }
      // Both names only for the link-and-remove move cut short, and then of one file.
      if (at_old && at_new) {
        EXPECT_TRUE(fs::equivalent(old_place, new_place));
      }
    }
  }

  // What the next start finds: at most one journal, which undoes, and then every file is
  // back where it was, the category folders the run made are gone, and no temporary file or
  // journal is left in the state folder.
  void expect_undo_restores_everything() {
    auto history = get_file_organizer_history();
    ASSERT_TRUE(history) << history.error();
    ASSERT_LE(history->size(), 1u);
    if (!history->empty()) {
      auto undone = undo_file_organization((*history)[0].journal_id, system_file_ops());
      ASSERT_TRUE(undone) << undone.error();
    }
    EXPECT_EQ(snapshot(root_), kFiles);
    EXPECT_TRUE(get_file_organizer_history()->empty());
    if (fs::exists(state_ / "file-organizer")) {
      for (const auto& entry : fs::directory_iterator(state_ / "file-organizer")) {
        EXPECT_TRUE(entry.path().filename().string().ends_with(".restored.json")) << entry.path();
      }
    }
  }

  void expect_journal_names_what_moved() {
    std::size_t moved = 0;
    bool both = false;
    for (const auto& [name, bytes] : kFiles) {
      const bool at_new = fs::exists(root_ / kCategoryOf.at(name) / name);
      both = both || (at_new && fs::exists(root_ / name));
      moved += at_new;
    }
    auto history = get_file_organizer_history();
    ASSERT_TRUE(history) << history.error();
    if (both) {
      ASSERT_EQ(history->size(), 1u);  // left for the undo, every planned move listed
      EXPECT_EQ((*history)[0].moved_count, kFiles.size());
    } else if (moved == 0) {
      EXPECT_TRUE(history->empty());
    } else {
      ASSERT_EQ(history->size(), 1u);
      EXPECT_EQ((*history)[0].moved_count, moved);
    }
  }

  int count_calls(bool no_rename) {
    fresh();
    KillingOps ops;
    ops.no_rename = no_rename;
    auto preview = plan_file_organization(root_.string(), plans_);
    EXPECT_TRUE(preview);
    auto journal = execute_file_organization(preview->plan_id, plans_, ops);
    EXPECT_TRUE(journal) << journal.error();
    return ops.calls;
  }

  OrganizerPlans plans_;
};

TEST_F(OrganizerCrash, ARunKilledAtAnyMoveStaysUndoable) {
  for (const bool no_rename : {false, true}) {
    const int calls = count_calls(no_rename);
    ASSERT_GT(calls, 6);
    for (int kill_at = 1; kill_at <= calls; ++kill_at) {
      for (const bool after : {false, true}) {
        SCOPED_TRACE("no_rename " + std::to_string(no_rename) + ", killed " + (after ? "after" : "before") +
                     " call " + std::to_string(kill_at));
        fresh();
        auto preview = plan_file_organization(root_.string(), plans_);
        ASSERT_TRUE(preview);
        const bool killed = in_child([&] {
          KillingOps ops;
          ops.kill_at = kill_at;
          ops.after = after;
          ops.no_rename = no_rename;
          (void)execute_file_organization(preview->plan_id, plans_, ops);
        });
        EXPECT_TRUE(killed);
        expect_every_file_whole();
        // The next start keeps in the journal exactly the moves that happened (unless a file
        // stands under both names), or drops it when none did.
        settle_interrupted_journals();
        expect_journal_names_what_moved();
        expect_undo_restores_everything();
      }
    }
  }
}

TEST_F(OrganizerCrash, AnUndoKilledAtAnyMoveBackResumes) {
  for (const bool no_rename : {false, true}) {
    int calls = 0;
    for (int kill_at = 1; calls == 0 || kill_at <= calls; ++kill_at) {
      for (const bool after : {false, true}) {
        SCOPED_TRACE("no_rename " + std::to_string(no_rename) + ", killed " + (after ? "after" : "before") +
                     " call " + std::to_string(kill_at));
        fresh();
        auto preview = plan_file_organization(root_.string(), plans_);
        ASSERT_TRUE(preview);
        auto journal = execute_file_organization(preview->plan_id, plans_, system_file_ops());
        ASSERT_TRUE(journal) << journal.error();
        if (calls == 0) {
          KillingOps counting;
          counting.no_rename = no_rename;
          ASSERT_TRUE(undo_file_organization(journal->journal_id, counting));
          calls = counting.calls;
          ASSERT_GE(calls, 6);
          fresh();
          preview = plan_file_organization(root_.string(), plans_);
          journal = execute_file_organization(preview->plan_id, plans_, system_file_ops());
          ASSERT_TRUE(journal) << journal.error();
        }
        const bool killed = in_child([&] {
          KillingOps ops;
          ops.kill_at = kill_at;
          ops.after = after;
          ops.no_rename = no_rename;
          (void)undo_file_organization(journal->journal_id, ops);
        });
        EXPECT_TRUE(killed);
        expect_every_file_whole();
        expect_undo_restores_everything();
      }
    }
  }
}

}  // namespace
}  // namespace kel::organizer
