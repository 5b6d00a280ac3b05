/*
 * Checks the read-only half of organizing: a folder is scanned into a plan of proposed moves, with
 * nothing moved. Two small tests pin how a file name leads to a category and how a timestamp
 * becomes milliseconds. The rest build real folders through the OrganizerFolder fixture and
 * compare the plan's items, their order and its counts with fixed expectations, including the
 * roots and folder sizes that are refused.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include "../scan.hpp"
#include "support.hpp"

namespace kel::organizer {
namespace {

using testing::OrganizerFolder;
using testing::snapshot;

// Only the text after the last dot counts, without regard to case, and it must match as a whole:
// backup.tar.gz goes by gz, and mp4v is not taken for mp4. A leading dot as in .bashrc starts a
// name and no extension, so the file lands in Other, as do names with an unknown or empty
// extension.
TEST(OrganizerCategories, ByLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.PDF", "PDFs"},    {"backup.tar.gz", "Archives"}, {"main.c", "Code"},
      {"main.h", "Code"},        {"Makefile", "Other"},        {"notes.", "Other"},
      {"film.mp4v", "Other"},    {"photo.jpeg", "Images"},     {"photo.JPG", "Images"},
      {".bashrc", "Other"},      {"..x", "Other"},             {"deck.PpTx", "Presentations"},
      {"sheet.numbers", "Spreadsheets"}, {"a.Md", "Documents"}, {"song.flac", "Audio"},
      {"clip.webm", "Video"},    {"x.\xff", "Other"},          {"x.ÄPDF", "Other"},
      {"cfg.toml", "Code"},
  };
  for (const auto& [name, category] : cases) {
    EXPECT_EQ(category_for_extension(fs::path("/r") / name), category) << name;
  }
}

// One second before the epoch plus 999,999,999 ns is still negative and becomes 0. Fractions are
// cut, not rounded, so 1,999,999 ns gives 1 ms. Seconds too large to multiply by 1000 stop at the
// largest value and do not wrap.
TEST(OrganizerTime, MillisecondsSince1970) {
  EXPECT_EQ(unix_ms(-1, 999'999'999), 0u);
  EXPECT_EQ(unix_ms(0, 1'999'999), 1u);
  EXPECT_EQ(unix_ms(1'700'000'000, 123'456'789), 1'700'000'000'123u);
  EXPECT_EQ(unix_ms(std::numeric_limits<std::int64_t>::max(), 0), std::numeric_limits<std::uint64_t>::max());
}

class OrganizerScan : public OrganizerFolder {};

TEST_F(OrganizerScan, MixedFolder) {
  // Items.
  file("b.txt", "bee");
  file("C.txt", "sea!");
  file("report.PDF", "%PDF");
  file("photo.png", "png");
  file("taken.txt", "new");
  file("main.c", "int main;");
  // Skipped by name, kind or encoding.
  for (const char* name : {".env", "Thumbs.DB", "DESKTOP.INI", "Shortcut.lnk", "site.URL", "Tool.app", "page.webloc",
                           "launcher.desktop", "bad-\xff.txt"}) {
    file(name);
  }
  // The scan stays at the top level: sub counts as one skipped entry, and inner.txt inside it
  // appears neither among the items nor in the counts.
  fs::create_directory(root_ / "sub");
  file("sub/inner.txt");
  // Links are skipped even when they lead to an ordinary file, so b.txt is planned once, under its
  // own name.
  fs::create_symlink(root_ / "b.txt", root_ / "link.txt");
  fs::create_symlink(root_ / "sub", root_ / "folder-link");
  ASSERT_EQ(::mkfifo((root_ / "pipe.txt").c_str(), 0600), 0);
  // Conflicts: a file where a category folder would be, an occupied destination, a dangling
  // link at a destination.
  file("Images", "not a folder");
  fs::create_directory(root_ / "Documents");
  file("Documents/taken.txt", "old");
  fs::create_directory(root_ / "Code");
  // Nothing named nowhere exists, so a check that followed the link would find the destination
  // free. The link itself occupies the name, and main.c has to be a conflict.
  fs::create_symlink(root_ / "nowhere", root_ / "Code" / "main.c");
  // UTIME_OMIT leaves the access time alone. The 987,654,321 ns of the modification time must
  // reach the plan as 987 ms.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "C.txt").c_str(), times, 0), 0);

  const auto before = snapshot(root_);
  // The trailing /./ has to be normalized away, as the plan's root is compared with the plain path
  // below.
  auto plan = scan_organizer_folder(root_.string() + "/./");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(snapshot(root_), before);

  EXPECT_EQ(plan->schema_version, 1u);
  EXPECT_EQ(plan->root, root_);
  struct Expected {
    const char* name;
    const char* category;
    OrganizationStatus status;
    std::optional<std::string> reason;
  };
  const auto ready = OrganizationStatus::Ready;
  const auto conflict = OrganizationStatus::Conflict;
  // Items are sorted by the bytes of their names, so upper-case C.txt and Images come before
  // b.txt. The file Images has two roles: it can itself move to Other, and it blocks the folder
  // that photo.png needs.
  const Expected expected[] = {
      {"C.txt", "Documents", ready, std::nullopt},
      {"Images", "Other", ready, std::nullopt},
      {"b.txt", "Documents", ready, std::nullopt},
      {"main.c", "Code", conflict, "destination_exists"},
      {"photo.png", "Images", conflict, "category_unavailable"},
      {"report.PDF", "PDFs", ready, std::nullopt},
      {"taken.txt", "Documents", conflict, "destination_exists"},
  };
  ASSERT_EQ(plan->items.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& item = plan->items[i];
    const auto& want = expected[i];
    EXPECT_EQ(item.source, root_ / want.name) << i;
    EXPECT_EQ(item.destination, root_ / want.category / want.name) << i;
    EXPECT_EQ(item.category, want.category) << i;
    EXPECT_EQ(item.status, want.status) << i;
    EXPECT_EQ(item.reason, want.reason) << i;
    EXPECT_EQ(item.size_bytes, fs::file_size(item.source)) << i;
  }
  EXPECT_EQ(plan->items[0].modified_unix_ms, 1'700'000'000'987u);
  EXPECT_EQ(plan->ready_count, 4u);
  EXPECT_EQ(plan->conflict_count, 3u);
  // 9 by name, sub, Documents, Code, two links, the pipe.
  EXPECT_EQ(plan->skipped_count, 15u);
}

TEST_F(OrganizerScan, EmptyFolder) {
  auto plan = scan_organizer_folder(root_.string());
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->items.empty());
  EXPECT_EQ(plan->ready_count + plan->conflict_count + plan->skipped_count, 0u);
}

// A link to a proper folder is refused like a plain file, because the root itself is not followed.
// The path /.. resolves to the file system root and gets that message, while a missing folder
// reports the system's error with its path.
TEST_F(OrganizerScan, RootMustBeARealFolderBelowTheFileSystemRoot) {
  file("plain.txt");
  fs::create_symlink(root_, base_ / "root-link");
  const std::pair<std::string, std::string> cases[] = {
      {(root_ / "plain.txt").string(), std::string(kRootNotFolderText)},
      {(base_ / "root-link").string(), std::string(kRootNotFolderText)},
      {"/", std::string(kFilesystemRootText)},
      {"/..", std::string(kFilesystemRootText)},
      {(base_ / "missing").string(),
       "Could not inspect folder " + (base_ / "missing").string() + " (No such file or directory (os error 2))"},
  };
  for (const auto& [root, message] : cases) {
    auto plan = scan_organizer_folder(root);
    ASSERT_FALSE(plan) << root;
    EXPECT_EQ(plan.error(), message);
  }
}

TEST_F(OrganizerScan, EntryLimitCountsEveryKind) {
  // With the folder this makes exactly 10,000 entries, which still pass. The next entry is the
  // 10,001st, and being a folder it would only have been skipped, so the limit applies to entries
  // read and not to items planned.
  for (int i = 0; i < 9'999; ++i) file("f" + std::to_string(i) + ".txt", "");
  fs::create_directory(root_ / "one-folder");
  auto full = scan_organizer_folder(root_.string());
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->items.size(), 9'999u);
  EXPECT_EQ(full->skipped_count, 1u);

  fs::create_directory(root_ / "another-folder");
  auto over = scan_organizer_folder(root_.string());
  // Going over the limit fails the whole scan, with no partial plan.
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTooManyEntriesText);
}

}  // namespace
}  // namespace kel::organizer
