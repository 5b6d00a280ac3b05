/*
 * Checks which configuration files count as broken, which paths may be repaired, and what a repair
 * leaves on disk. A test writes a log and some configuration files into its own sandbox, then
 * passes the service home, usually with the log, to the functions under test. The listing needs
 * two things to agree: a log line reporting an error for the file, and content that does not pass.
 * The repair works from the same evidence, moves the files into a backup folder inside the service
 * home, and puts them back if a later move fails.
 */
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "service/config_recovery.hpp"
#include "support.hpp"

namespace kel::service::test {
namespace {

namespace fs = std::filesystem;

TEST(ConfigRecovery, OnlyFilesTheLogNamesAndThatFailToParseAreListed) {
  struct Case {
    // The file member is both the path written below the service home and the exact string
    // expected back in the list.
    std::string name, log, file, content;
    bool listed;
  };
  // Holds the word Error and the settings id on one line, so rows that share it differ only in the
  // content of the file.
  const std::string settings_error = "qvm: Error [settings-file]: cannot load settings.yaml\n";
  // YAML and JSON differ on emptiness: "null" passes in settings.yaml but is listed for
  // product-state.json, as is an empty file. In the log, "Error" and "error" count, "ERROR" does
  // not, and the word must share a line with the id. The last two rows test the scan limit: a file
  // one byte over it is not listed although it is malformed, and an error line followed by a full
  // limit of other text is too old to count.
  const Case cases[] = {
      {"valid mapping", settings_error, "settings.yaml", "a: 1\n", false},
      {"broken yaml", settings_error, "settings.yaml", "a: [1\n", true},
      {"plain word", settings_error, "settings.yaml", "word", true},
      {"list", settings_error, "settings.yaml", "- 1\n", true},
      {"empty map", settings_error, "settings.yaml", "{}", false},
      {"null", settings_error, "settings.yaml", "null", false},
      {"tagged", settings_error, "settings.yaml", "!custom {a: 1}", true},
      {"mapping tag", settings_error, "settings.yaml", "!!map {a: 1}", false},
      {"comment only", settings_error, "settings.yaml", "# nothing yet\n", false},
      {"empty document", settings_error, "settings.yaml", "---\n", false},
      {"two documents", settings_error, "settings.yaml", "a: 1\n---\nb: 2\n", true},
      {"alias root", settings_error, "settings.yaml", "*a", true},
      // Forms that keep yaml-cpp 0.7 allocating without end: malformed, and answered.
      {"stray comma", settings_error, "settings.yaml", ",", true},
      {"comma after a comment", settings_error, "settings.yaml", "# c\n,", true},
      {"tagged comma", settings_error, "settings.yaml", "!!str, 3", true},
      {"quoted brace and comma", "Error credentials-local\n", ".credentials.yaml", "\"{\",3", true},
      {"no error word", "settings-file could not load\n", "settings.yaml", "a: [1\n", false},
      {"upper case only", "ERROR settings-file\n", "settings.yaml", "a: [1\n", false},
      {"split lines", "settings-file\nerror\n", "settings.yaml", "a: [1\n", false},
      {"crlf and lower case", "x\r\nsettings-file: parse error\r\n", "settings.yaml", "a: [1\n", true},
      {"credentials", "Error credentials-local\n", ".credentials.yaml", "[", true},
      {"json object", "Error kelvanto-product-state\n", "kelvanto/product-state.json", "{}", false},
      {"json array", "Error kelvanto-product-state\n", "kelvanto/product-state.json", "[]", true},
      {"json null", "Error kelvanto-product-state\n", "kelvanto/product-state.json", "null", true},
      {"json empty", "Error kelvanto-product-state\n", "kelvanto/product-state.json", "", true},
      {"too large", settings_error, "settings.yaml", std::string(kConfigScanLimit + 1, '['), false},
      {"old error", settings_error + std::string(kConfigScanLimit, 'x') + "\n", "settings.yaml", "a: [1\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each row keeps one row's file and log from affecting the next.
    Sandbox box;
    box.write(box.log, c.log);
    box.write(box.service_home / c.file, c.content);
    auto listed = find_repairable_configs(box.service_home, box.log);
    EXPECT_EQ(listed, c.listed ? std::vector<std::string>{c.file} : std::vector<std::string>{});
  }
}

TEST(ConfigRecovery, LinksAreNeverFollowed) {
  Sandbox box;
  fs::create_directories(box.root / "elsewhere");
  // This content would be listed if it were reached, as the "json array" row above shows, so an
  // empty result comes from the link.
  box.write(box.root / "elsewhere" / "product-state.json", "[]");
  // The link is the parent folder and not the file itself, so looking only at the last part of the
  // path would miss it.
  fs::create_directory_symlink(box.root / "elsewhere", box.service_home / "kelvanto");
  box.write(box.log, "Error kelvanto-product-state\n");
  EXPECT_TRUE(find_repairable_configs(box.service_home, box.log).empty());
  EXPECT_EQ(resolve_repair_target(box.service_home, "kelvanto/product-state.json").error(),
            "Linked configuration paths cannot be repaired");
  // Here the home itself is the link, and it is refused even though it leads to the real home.
  fs::create_directory_symlink(box.service_home, box.root / "linked-home");
  EXPECT_EQ(resolve_repair_target(box.root / "linked-home", "settings.yaml").error(),
            "Configuration home must be a regular directory");
  EXPECT_EQ(resolve_repair_target(box.service_home, "missing.yaml").error(), "No such file or directory (os error 2)");
}

TEST(ConfigRecovery, RepairMovesConfirmedFilesIntoANewBackupFolder) {
  Sandbox box;
  box.write(box.log, "Error [settings-file]\nError [kelvanto-product-state]\n");
  box.write(box.service_home / "settings.yaml", "a: [");
  box.write(box.service_home / "kelvanto/product-state.json", "[]");
  // Valid and not named in the log, so the repair has to leave it in place.
  box.write(box.service_home / ".credentials.yaml", "{}");
  auto backup = repair_configuration(box.service_home, box.log);
  ASSERT_TRUE(backup) << backup.error();
  fs::path folder(*backup);
  EXPECT_EQ(folder.parent_path(), box.service_home);
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("config-recovery-[A-Za-z0-9]{6}")));
  EXPECT_EQ(box.read(folder / "settings.yaml"), "a: [");
  // The backup is flat: kelvanto/product-state.json arrives without its subfolder.
  EXPECT_EQ(box.read(folder / "product-state.json"), "[]");
  EXPECT_FALSE(fs::exists(box.service_home / "settings.yaml"));
  EXPECT_TRUE(fs::exists(box.service_home / ".credentials.yaml"));
  // The log still names both files, but they have been moved away, so a second run confirms
  // nothing and returns an error instead of a new folder.
  auto again = repair_configuration(box.service_home, box.log);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No malformed startup configuration was confirmed");
}

TEST(ConfigRecovery, AFailedMoveRollsBackTheEarlierOnes) {
  Sandbox box;
  box.write(box.log, "Error [settings-file]\nError [credentials-local]\nError [kelvanto-product-state]\n");
  box.write(box.service_home / "settings.yaml", "a: [");
  box.write(box.service_home / ".credentials.yaml", "[");
  box.write(box.service_home / "kelvanto/product-state.json", "[]");
  // The third file sits in a read-only folder: the two moves before it are undone.
  if (!set_immutable(box.service_home / "kelvanto", true)) GTEST_SKIP() << "no way to make a move fail here";
  auto repaired = repair_configuration(box.service_home, box.log);
  // Lifted before the first assertion, because a failed ASSERT leaves the test at once and the
  // folder would stay locked.
  set_immutable(box.service_home / "kelvanto", false);
  ASSERT_FALSE(repaired);
  // Either error is accepted, since the system may refuse the move in both ways. The message names
  // the backup folder even on failure, and "incomplete: false" means that every earlier move was
  // undone.
  EXPECT_TRUE(std::regex_match(repaired.error(), std::regex(
      "Repair failed: (Permission denied \\(os error 13\\)|Operation not permitted \\(os error 1\\)); backup: .*/config-recovery-[A-Za-z0-9]{6}; rollback incomplete: false")))
      << repaired.error();
  EXPECT_EQ(box.read(box.service_home / "settings.yaml"), "a: [");
  EXPECT_EQ(box.read(box.service_home / ".credentials.yaml"), "[");
  EXPECT_EQ(box.read(box.service_home / "kelvanto/product-state.json"), "[]");
}

}  // namespace
}  // namespace kel::service::test
