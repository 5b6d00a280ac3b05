/*
 * Sends the framework's own "plugin:" commands through a headless app the way a page would and
 * compares the JSON that comes back. The calls share one helper that uses the "main" label and the
 * app origin, which is what the test app's admission rule lets through. For dialogs the user's
 * answer is queued before the call, and the recorded request afterwards shows which kind of dialog
 * was asked for and with what text.
 */
#include <gtest/gtest.h>

#include "kelvanto/framework/headless.hpp"

namespace kel::fw {
namespace {

// The caller's `slot` owns the app, so the returned reference is good only while `slot` keeps it.
// Admission looks at the label and ignores the command name, so a call from "main" is never turned
// away at that step.
headless::HeadlessApp& admitted_app(std::unique_ptr<headless::HeadlessApp>& slot) {
  Builder b;
  b.config.product_name = "Kelvanto";
  b.config.admit_framework_command = [](std::string_view, const Caller& caller) { return caller.label == "main"; };
  slot = std::make_unique<headless::HeadlessApp>(std::move(b));
  return *slot;
}

Answer call(headless::HeadlessApp& app, const std::string& name, const std::string& args) {
  return app.simulate_invoke("main", std::string(kAppOrigin), name, args);
}

TEST(DialogCommands, AnswerTheWayThePageExpects) {
  std::unique_ptr<headless::HeadlessApp> slot;
  auto& app = admitted_app(slot);
  struct Case {
    std::string name;
    std::string args;
    std::optional<std::vector<std::string>> answer;
    std::string expected;
    std::string request;
  };
  // "directory" picks a folder request over a files one, and "multiple" decides the answer's
  // shape: a list even for one path, or else a bare string holding the first path. A message
  // without a title shows the product name, and a dismissed question answers with the pair's
  // negative button, "No" or "Cancel".
  const Case cases[] = {
      {"plugin:dialog|open", R"({"options":{"title":"Pick","directory":true}})", std::vector<std::string>{"/videos"},
       R"("/videos")", "folder:Pick"},
      {"plugin:dialog|open", R"({"options":{"title":"Many","directory":true,"multiple":true}})",
       std::vector<std::string>{"/videos"}, R"(["/videos"])", "folder:Many"},
      {"plugin:dialog|open", R"({"options":{"title":"Files","multiple":true}})",
       std::vector<std::string>{"/a.mp4", "/b.mp4"}, R"(["/a.mp4","/b.mp4"])", "files:Files"},
      {"plugin:dialog|open", R"({"options":{"title":"One"}})", std::vector<std::string>{"/a.mp4", "/b.mp4"},
       R"("/a.mp4")", "files:One"},
      {"plugin:dialog|open", R"({"options":{"title":"Cancelled"}})", std::nullopt, "null", "files:Cancelled"},
      {"plugin:dialog|save", R"({"options":{"defaultPath":"/no/such/folder/clip.mp4"}})",
       std::vector<std::string>{"/out/clip.mp4"}, R"("/out/clip.mp4")", "save:clip.mp4"},
      // A default path holding NUL is no default path at all, not its part before the NUL.
      {"plugin:dialog|save", R"({"options":{"defaultPath":"/tmp\u0000/evil/clip.mp4"}})",
       std::vector<std::string>{"/out/clip.mp4"}, R"("/out/clip.mp4")", "save:"},
      {"plugin:dialog|message", R"({"message":"Done"})", std::nullopt, R"("Ok")", "message:Kelvanto"},
      {"plugin:dialog|message", R"({"message":"Go?","title":"Ask","buttons":"YesNo"})",
       std::vector<std::string>{"yes"}, R"("Yes")", "confirm:Ask"},
      {"plugin:dialog|message", R"({"message":"Go?","title":"Ask","buttons":"YesNo"})", std::nullopt, R"("No")",
       "confirm:Ask"},
      {"plugin:dialog|message", R"({"message":"Go?","title":"Sure","buttons":"OkCancel"})", std::nullopt,
       R"("Cancel")", "confirm:Sure"},
  };
  for (const Case& c : cases) {
    // Queued before the call because the command takes its answer while it runs; nullopt plays a
    // user who dismisses the dialog.
    app.queue_dialog_answer(c.answer);
    const Answer a = call(app, c.name, c.args);
    EXPECT_EQ(a.kind, Answer::Kind::Json) << c.name << " " << c.args;
    EXPECT_EQ(a.json, c.expected) << c.name << " " << c.args;
    // Stops the test here, since back() on an empty list is undefined.
    ASSERT_FALSE(app.dialog_requests().empty());
    EXPECT_EQ(app.dialog_requests().back(), c.request) << c.args;
  }
}

TEST(DialogCommands, ArgumentsThatAreNotJsonAreRefused) {
  std::unique_ptr<headless::HeadlessApp> slot;
  auto& app = admitted_app(slot);
  // A NUL ends the JSON reader's input: the bytes after it must not slip through unread.
  const std::string cases[] = {
      "{not json",
      std::string(R"({"options":{"title":"T"}})") + '\0' + "garbage",
      std::string(R"({"options":{"title":"T"}})") + '\0',
      R"({"options":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
  };
  // The NUL is appended as a char, so it counts in the string's length instead of ending it. The
  // 5000 nested arrays are balanced, so their refusal cannot come from a missing bracket.
  for (const std::string& args : cases) {
    const Answer a = call(app, "plugin:dialog|open", args);
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << args.substr(0, 40);
  }
  // Refusal has to come before a dialog is requested, so not one of these calls may leave a
  // record.
  EXPECT_TRUE(app.dialog_requests().empty());
}

TEST(AutostartCommands, SwitchAndReport) {
  std::unique_ptr<headless::HeadlessApp> slot;
  auto& app = admitted_app(slot);
  // Autostart begins switched off in a new headless app, and each switch answers null, so its
  // effect shows only through the next is_enabled.
  EXPECT_EQ(call(app, "plugin:autostart|is_enabled", "{}").json, "false");
  EXPECT_EQ(call(app, "plugin:autostart|enable", "{}").json, "null");
  EXPECT_EQ(call(app, "plugin:autostart|is_enabled", "{}").json, "true");
  EXPECT_EQ(call(app, "plugin:autostart|disable", "{}").json, "null");
  EXPECT_EQ(call(app, "plugin:autostart|is_enabled", "{}").json, "false");
  // A backend without windows has no window commands.
  EXPECT_EQ(call(app, "plugin:window|show", "{}").json, "\"Command plugin:window|show not found\"");
}

}  // namespace
}  // namespace kel::fw
