// The three synchronous commands through the headless framework, with the real argument
// handling.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/framework/headless.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "updates/tests/command_app.hpp"
#include "updates/updates.hpp"

namespace kel::updates {
namespace {

using kel::testing::TempDir;

using kel::fw::Answer;

// Each test gets a new app with its own managed objects, but the state folder is shared by the
// whole suite, so a channel file written by one test is still there for the next.
class UpdateCommands : public ::testing::Test {
 protected:
  UpdateCommands() : app_(test::update_command_builder()) {
    // Needs the folder that SetUpTestSuite creates; gtest runs that before it constructs the first
    // fixture, so the pointer is set by now.
    app_.manage(std::make_shared<UpdateChannelState>(state_dir_->path(), kTestInstallation));
  }

  Answer call(const std::string& name, const std::string& args = "{}") {
    return app_.simulate_invoke("main", "kelvanto://localhost", name, args);
  }

  static std::string file() {
    auto text = kel::read_file(state_dir_->path() / "update-channel.json");
    // A failed read gives a text of its own, so a missing file differs from an empty one.
    return text ? *text : "(none)";
  }

  static void SetUpTestSuite() {
    state_dir_ = new TempDir();
    setenv("KELVANTO_STATE_DIR", state_dir_->path().c_str(), 1);
  }
  static void TearDownTestSuite() { delete state_dir_; }

  static TempDir* state_dir_;
  kel::fw::headless::HeadlessApp app_;
};
TempDir* UpdateCommands::state_dir_ = nullptr;

TEST_F(UpdateCommands, ChannelCommands) {
  // Building the state writes nothing; the first get below creates the file. This holds only while
  // no earlier test in the suite has asked for the channel.
  EXPECT_EQ(file(), "(none)");
  auto first = call("get_update_channel");
  EXPECT_EQ(first.kind, Answer::Kind::Json);
  EXPECT_EQ(first.json, R"({"channel":"beta","active_channel":"beta","can_switch":true})");
  EXPECT_EQ(file(), R"({"channel":"beta","tester":true})");

  // Arguments that are not one of the two texts never reach the state or the file.
  for (const char* args : {R"({"channel":"Beta"})", R"({"channel":""})", R"({"channel":5})", "{}"}) {
    // The match is case-sensitive, and a number or a missing key is refused with the same message
    // as a wrong text.
    auto refused = call("set_update_channel", args);
    EXPECT_EQ(refused.kind, Answer::Kind::Reject) << args;
    EXPECT_NE(refused.json.find("invalid args `channel` for command `set_update_channel`"), std::string::npos)
        << refused.json;
  }
  EXPECT_EQ(file(), R"({"channel":"beta","tester":true})");

  auto set = call("set_update_channel", R"({"channel":"stable"})");
  // Setting changes the saved choice only: channel becomes stable while active_channel stays beta,
  // and tester stays true in the file.
  EXPECT_EQ(set.json, R"({"channel":"stable","active_channel":"beta","can_switch":true})");
  EXPECT_EQ(file(), R"({"channel":"stable","tester":true})");
  EXPECT_EQ(call("get_update_channel").json, R"({"channel":"stable","active_channel":"beta","can_switch":true})");
}

TEST_F(UpdateCommands, ClearPendingUpdate) {
  // Must run before manage below: without a managed PendingUpdate the command rejects.
  auto unmanaged = call("clear_pending_update");
  EXPECT_EQ(unmanaged.kind, Answer::Kind::Reject);

  auto pending = std::make_shared<PendingUpdate>();
  ASSERT_TRUE(app_.manage(pending));
  {
    // Held until the block ends, so it is gone before the command clears the finished download.
    auto start = pending->begin_update_download("2.0.0");
    ASSERT_TRUE(pending->finish_update_download("2.0.0", InstallerBytes("/nonexistent/kelvanto-installer", 8)));
  }
  auto cleared = call("clear_pending_update");
  EXPECT_EQ(cleared.kind, Answer::Kind::Json);
  EXPECT_EQ(cleared.json, "null");
  EXPECT_EQ(pending->snapshot().ready_version, std::nullopt);
  EXPECT_EQ(call("clear_pending_update").json, "null");  // nothing stored: still null
}

}  // namespace
TEST_F(UpdateCommands, TheFailureOfARolledBackUpdateIsTold) {
  auto settings = std::make_shared<UpdateSettings>();
  ASSERT_TRUE(app_.manage(settings));
  EXPECT_EQ(call("get_update_install_failure").json, "null");
  // The app shares this object, so a change made after manage shows in the next call, as a quoted
  // JSON string.
  settings->install_failure = "Update installation failed: the new version ended before it confirmed its start";
  EXPECT_EQ(call("get_update_install_failure").json,
            R"("Update installation failed: the new version ended before it confirmed its start")");
}

}  // namespace kel::updates
