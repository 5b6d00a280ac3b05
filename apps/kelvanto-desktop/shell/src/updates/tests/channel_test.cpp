/*
 * Tests the saved update channel: its exact file bytes, how loading treats good, bad and missing
 * files, and how a switch is saved. Each case builds an UpdateChannelState on a temporary folder,
 * with a flag telling whether this build is a test installation, and then compares the status, the
 * error text and the file left on disk. A second state on the same folder stands for the next
 * start of the program. Statuses list the saved channel, the active one and whether switching is
 * allowed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/testing/kill_writer.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "updates/channel.hpp"

namespace kel::updates {
namespace {

using kel::testing::TempDir;

namespace fs = std::filesystem;

constexpr auto kStable = Channel::Stable;
constexpr auto kBeta = Channel::Beta;

// Any read failure gives none, so comparing with an expected text also fails when the file is
// missing.
std::optional<std::string> file_text(const fs::path& p) {
  auto r = kel::read_file(p);
  return r ? std::optional<std::string>(*r) : std::nullopt;
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// next line reads the file.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Tells a replaced file from an untouched one when the bytes are equal: a new file moved over the
// old one brings its own inode number.
ino_t inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

TEST(ChannelFile, ExactBytes) {
  // Compares whole strings, so member order and spacing are fixed as well as the values.
  EXPECT_EQ(encode_preference({kBeta, true}), R"({"channel":"beta","tester":true})");
  EXPECT_EQ(encode_preference({kStable, false}), R"({"channel":"stable","tester":false})");
  EXPECT_EQ(kel::json::compact(to_json({kStable, kBeta, true})),
            R"({"channel":"stable","active_channel":"beta","can_switch":true})");
}

TEST(ChannelFile, LoadingThisBuild) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    UpdateChannelStatus status;
    std::string after;
  };
  // Loading with the flag on writes the file back with "tester" true. Thus a saved stable choice
  // with "tester" false stays stable but gains the mark, and a missing file is created with beta.
  const Case cases[] = {
      {"no file", std::nullopt, {kBeta, kBeta, true}, R"({"channel":"beta","tester":true})"},
      {"stable without tester", R"({"channel":"stable","tester":false})", {kStable, kStable, true},
       R"({"channel":"stable","tester":true})"},
      {"members reordered, spaced", "\n { \"tester\" : false , \"channel\" : \"beta\" }\n", {kBeta, kBeta, true},
       R"({"channel":"beta","tester":true})"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir.path() / "update-channel.json";
    if (c.file) put(file, *c.file);
    UpdateChannelState state(dir.path(), true);
    auto status = state.status();
    ASSERT_TRUE(status) << c.name << ": " << status.error();
    EXPECT_EQ(*status, c.status) << c.name;
    EXPECT_EQ(file_text(file), c.after) << c.name;
    EXPECT_EQ(state.active_channel().value(), c.status.active_channel) << c.name;
  }
}

TEST(ChannelFile, UnchangedContentIsStillRewritten) {
  TempDir dir;
  const fs::path file = dir.path() / "update-channel.json";
  put(file, R"({"channel":"beta","tester":true})");
  // Read while the old file still exists; its number cannot be reused for a new file written
  // beside it, so a different number afterwards proves a replacement.
  const auto before = inode(file);
  UpdateChannelState state(dir.path(), true);
  ASSERT_TRUE(state.status());
  EXPECT_NE(inode(file), before);
  EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename(), "update-channel.json");  // no temporary left
}

TEST(ChannelFile, InvalidFilesFailEveryUserAndStayUntouched) {
  // Covers an extra, missing or repeated member, wrong letter case, a wrong type, trailing text
  // and empty input. None of them falls back to a default channel.
  const char* invalid[] = {
      R"({"channel":"beta","tester":true,"extra":1})",
      R"({"channel":"beta"})",
      "",
      "   ",
      R"({"channel":"beta","tester":true} x)",
      R"({"channel":"Beta","tester":true})",
      R"({"channel":"beta","channel":"stable","tester":true})",
      R"({"channel":"beta","tester":"yes"})",
      R"(["beta",true])",
      "null",
  };
  for (const char* text : invalid) {
    TempDir dir;
    const fs::path file = dir.path() / "update-channel.json";
    put(file, text);
    UpdateChannelState state(dir.path(), true);
    auto status = state.status();
    ASSERT_FALSE(status) << text;
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // parser's detail open.
    EXPECT_EQ(status.error().rfind("Cannot read update settings: ", 0), 0u) << status.error();
    // A switch must not overwrite a file that could not be read; it reports the load error, and
    // the file keeps its text.
    EXPECT_EQ(state.set_channel(kStable).error(), status.error());
    EXPECT_EQ(state.active_channel().error(), status.error());
    EXPECT_EQ(state.status().error(), status.error());
    EXPECT_EQ(file_text(file), text);
  }
}

// A save killed at any moment leaves the old choice or the new one, never a torn file; the next
// start sweeps what the kills left.
TEST(ChannelFile, AKilledSaveLeavesAWholeFileAndTheStartSweepsTheRest) {
  TempDir dir;
  const fs::path file = dir.path() / "update-channel.json";
  // Saved once before any kill, so a whole file exists from the start and "(missing)" below is a
  // real failure.
  ASSERT_TRUE(save_update_preference(file, {kBeta, true}));
  // Odd and even values of g save different channels, so both texts are valid outcomes after a
  // kill.
  kel::testing::kill_writer_repeatedly(
      60, [&](std::uint64_t g) { return save_update_preference(file, {g % 2 ? kStable : kBeta, true}).has_value(); },
      [&](int trial) {
        const auto text = file_text(file).value_or("(missing)");
        EXPECT_TRUE(text == R"({"channel":"beta","tester":true})" || text == R"({"channel":"stable","tester":true})")
            << trial << ": " << text;
      });
  kel::testing::expect_only_after_sweep(dir.path(), [&] { kel::sweep_atomic_write_temporaries(dir.path()); },
                                        {"update-channel.json"});
}

TEST(ChannelFile, UnreadableOrUncreatable) {
  TempDir dir;
  fs::create_directory(dir.path() / "update-channel.json");
  // A folder in the file's place can be opened but not read as a file, which gives error 21.
  UpdateChannelState folder(dir.path(), true);
  EXPECT_EQ(folder.status().error(), "Cannot read update settings: Is a directory (os error 21)");

  put(dir.path() / "plain", "x");
  // Here a plain file stands where a parent folder should be, so the path itself fails with error
  // 20.
  UpdateChannelState below_file(dir.path() / "plain" / "state", true);
  EXPECT_EQ(below_file.status().error(), "Cannot read update settings: Not a directory (os error 20)");

  // A failed load is tried again: once the folder is out of the way the file loads.
  fs::remove(dir.path() / "update-channel.json");
  // Uses the same object as the failed load above, which shows that the error is not kept for the
  // rest of the run.
  EXPECT_TRUE(folder.status()) << folder.status().error();
  EXPECT_EQ(file_text(dir.path() / "update-channel.json"), R"({"channel":"beta","tester":true})");

  // procfs takes no new folders, even from root.
  UpdateChannelState uncreatable("/proc/kel-updates-test/state", true);
  EXPECT_EQ(uncreatable.status().error().rfind("Cannot create update settings: ", 0), 0u)
      << uncreatable.status().error();
}

TEST(ChannelFile, SettingOff) {
  {
    TempDir dir;
    UpdateChannelState state(dir.path(), false);
    // With the flag off and no file, the state is stable without switching, and neither reading it
    // nor the refused switch creates a file.
    EXPECT_EQ(state.status().value(), (UpdateChannelStatus{kStable, kStable, false}));
    EXPECT_EQ(state.set_channel(kBeta).error(), "This installation receives official updates only");
    EXPECT_FALSE(fs::exists(dir.path() / "update-channel.json"));
  }
  struct Case {
    const char* file;
    std::optional<UpdateChannelStatus> status;
  };
  // With the flag off the file's own "tester" decides: beta without it is refused, beta with it
  // loads and still allows switching. The file is left as it was in all three cases.
  const Case cases[] = {
      {R"({"channel":"beta","tester":false})", std::nullopt},
      {R"({"channel":"beta","tester":true})", UpdateChannelStatus{kBeta, kBeta, true}},
      {R"({"channel":"stable","tester":false})", UpdateChannelStatus{kStable, kStable, false}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    put(dir.path() / "update-channel.json", c.file);
    UpdateChannelState state(dir.path(), false);
    if (c.status)
      EXPECT_EQ(state.status().value(), *c.status) << c.file;
    else
      EXPECT_EQ(state.status().error(), "Beta updates require a test installation");
    EXPECT_EQ(file_text(dir.path() / "update-channel.json"), c.file);
  }
}

TEST(ChannelCommands, SwitchTakesEffectAtNextStart) {
  TempDir dir;
  const fs::path file = dir.path() / "update-channel.json";
  {
    UpdateChannelState run(dir.path(), true);
    EXPECT_EQ(run.status().value(), (UpdateChannelStatus{kBeta, kBeta, true}));
    // Only the first field moves to stable; the active channel stays beta for the whole run,
    // although the file already says stable.
    EXPECT_EQ(run.set_channel(kStable).value(), (UpdateChannelStatus{kStable, kBeta, true}));
    EXPECT_EQ(file_text(file), R"({"channel":"stable","tester":true})");
    EXPECT_EQ(run.status().value(), (UpdateChannelStatus{kStable, kBeta, true}));
    EXPECT_EQ(run.active_channel().value(), kBeta);
    // The same choice again is saved again.
    const auto before = inode(file);
    EXPECT_EQ(run.set_channel(kStable).value(), (UpdateChannelStatus{kStable, kBeta, true}));
    EXPECT_NE(inode(file), before);
  }
  // A fresh state reads the saved stable choice, and now both fields are stable.
  UpdateChannelState next_run(dir.path(), true);
  EXPECT_EQ(next_run.status().value(), (UpdateChannelStatus{kStable, kStable, true}));
}

TEST(ChannelCommands, FailedSaveKeepsStateAndFile) {
  TempDir dir;
  const fs::path state_dir = dir.path() / "state";
  UpdateChannelState run(state_dir, true);
  // Loads first, which creates the state folder and its file and puts beta in memory as the value
  // to be kept.
  ASSERT_TRUE(run.status());
  // The settings file's place is taken by a folder: the move over it fails.
  fs::remove(state_dir / "update-channel.json");
  // The folder is given content because a file cannot be renamed over a directory, and the inner
  // entry also keeps it from being removed as an empty one.
  fs::create_directories(state_dir / "update-channel.json" / "inside");
  auto failed = run.set_channel(kStable);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Cannot save update settings: ", 0), 0u) << failed.error();
  // The switch must not reach memory before the save succeeds, so both fields are still beta.
  EXPECT_EQ(run.status().value(), (UpdateChannelStatus{kBeta, kBeta, true}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(state_dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"update-channel.json"});  // temporary removed
}

TEST(ChannelCommands, SaveNeedsAFolder) {
  // A bare file name has no parent part, so there is no folder to save into.
  EXPECT_EQ(save_update_preference("update-channel.json", {kBeta, true}).error(), "Missing update settings directory");
}

TEST(ChannelValues, OnlyTheTwoExactTexts) {
  EXPECT_EQ(parse_channel("stable").value(), kStable);
  EXPECT_EQ(parse_channel("beta").value(), kBeta);
  // Letter case, an empty text and a leading space are all refused; nothing is trimmed or folded.
  for (const char* bad : {"Beta", "", "BETA", " beta"}) EXPECT_FALSE(parse_channel(bad)) << bad;
}

}  // namespace
}  // namespace kel::updates
