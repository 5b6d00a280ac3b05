/*
 * Calls the organizer commands by name with JSON arguments through a headless app and checks the
 * JSON that comes back. One test carries a plan through execution, history and undo, each step
 * using an id from an earlier answer. The other sends calls that must be rejected and compares the
 * exact texts.
 */
#include <gtest/gtest.h>

#include "../organizer.hpp"
#include "bridge/group_only.hpp"
#include "kelvanto/framework/headless.hpp"
#include "support.hpp"

namespace kel::organizer {
namespace {

using fw::Answer;
using kel::json::Json;
using testing::OrganizerFolder;

fw::Builder organizer_only() { return kel::bridge::group_only<organizer_commands>(); }

class OrganizerBridge : public OrganizerFolder {
 protected:
  // Sends the arguments as serialized JSON under the app's own origin, so a test covers argument
  // decoding as well as the command body.
  Answer call(fw::headless::HeadlessApp& app, const std::string& name, const Json& args) {
    return app.simulate_invoke("main", std::string(fw::kAppOrigin), name, args.dump());
  }
  // A rejection arrives as a JSON string, so the expected text needs the same quoting before it is
  // compared.
  static std::string rejection(const std::string& text) { return kel::json::quote(text); }
};

TEST_F(OrganizerBridge, CommandsThroughTheirArguments) {
  file("a.txt", "alpha");
  file("b.png", "bravo");
  fw::headless::HeadlessApp app(organizer_only());
  app.manage(std::make_shared<OrganizerPlans>());
  for (const auto& command : organizer_commands()) EXPECT_EQ(command.mode, kel::bridge::Mode::Sync);

  auto preview = call(app, "plan_file_organization", {{"root", root_.string()}});
  // Stops the test here on a rejection, printing its text, since the lines below parse the answer
  // as a plan.
  ASSERT_EQ(preview.kind, Answer::Kind::Json) << preview.json;
  auto plan = Json::parse(preview.json);
  // The id must be the first key, so the order of the fields is tested and not just their
  // presence.
  EXPECT_EQ(plan.begin().key(), "plan_id");
  EXPECT_EQ(plan["ready_count"], 2);

  auto executed = call(app, "execute_file_organization", {{"planId", plan["plan_id"]}});
  ASSERT_EQ(executed.kind, Answer::Kind::Json) << executed.json;
  auto journal = Json::parse(executed.json);
  EXPECT_EQ(journal["moves"].size(), 2u);

  auto history = call(app, "get_file_organizer_history", Json::object());
  ASSERT_EQ(history.kind, Answer::Kind::Json) << history.json;
  EXPECT_EQ(Json::parse(history.json)[0]["journal_id"], journal["journal_id"]);

  auto undone = call(app, "undo_file_organization", {{"journalId", journal["journal_id"]}});
  ASSERT_EQ(undone.kind, Answer::Kind::Json) << undone.json;
  // The answer is a bare JSON number: both moved files went back.
  EXPECT_EQ(undone.json, "2");
  EXPECT_EQ(call(app, "get_file_organizer_history", Json::object()).json, "[]");

  // Body errors reach the page as their text.
  auto expired = call(app, "execute_file_organization", {{"planId", plan["plan_id"]}});
  // This plan id already worked once above, so the rejection shows that a plan can be executed
  // only once.
  EXPECT_EQ(expired.kind, Answer::Kind::Reject);
  EXPECT_EQ(expired.json, rejection(std::string(kPreviewExpiredText)));
}

TEST_F(OrganizerBridge, ArgumentsAreCheckedBeforeTheBodyAndBeforeTheState) {
  fw::headless::HeadlessApp app(organizer_only());  // OrganizerPlans not registered
  struct Case {
    const char* command;
    Json args;
    std::string rejection;
  };
  // The first three fail on a missing key, a wrong type and a snake_case key. The fourth has good
  // arguments and so gets as far as the missing state. The last is refused for its id although
  // OrganizerPlans is not registered.
  const Case cases[] = {
      {"plan_file_organization", Json::object(),
       "invalid args `root` for command `plan_file_organization`: command plan_file_organization missing required "
       "key root"},
      {"execute_file_organization", {{"planId", 7}},
       "invalid args `planId` for command `execute_file_organization`: invalid type: integer `7`, expected a string"},
      {"undo_file_organization", {{"journal_id", "x"}},
       "invalid args `journalId` for command `undo_file_organization`: command undo_file_organization missing "
       "required key journalId"},
      {"plan_file_organization", {{"root", root_.string()}},
       fw::state_not_managed_text("plan_file_organization", "OrganizerPlans")},
      {"undo_file_organization", {{"journalId", "short"}}, "Invalid organizer journal id"},
  };
  for (const auto& c : cases) {
    auto answer = call(app, c.command, c.args);
    EXPECT_EQ(answer.kind, Answer::Kind::Reject) << c.command;
    EXPECT_EQ(answer.json, rejection(c.rejection)) << c.command;
  }
  // None of the rejected calls may have created the state folder.
  EXPECT_FALSE(fs::exists(state_));
}

}  // namespace
}  // namespace kel::organizer
