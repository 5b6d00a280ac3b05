#include <gtest/gtest.h>

#include "kelvanto/framework/headless.hpp"

using namespace kel;
using kel::fw::Answer;

namespace {

fw::WindowSpec window_spec(std::string label, std::string url) {
  fw::WindowSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  return spec;
}

TEST(Routing, FrameworkCommandsNeedAdmissionOthersGoToTheHandler) {
  fw::Builder b;
  b.config.version = "140.0.0";
  b.config.admit_framework_command = [](std::string_view command, const fw::Caller& caller) {
    return command == "plugin:app|version" && caller.label == "main";
  };
  std::vector<std::string> handled;
  b.invoke_handler = [&](fw::App&, fw::InvokeCall& call) {
    if (call.name != "known") return false;
    handled.push_back(call.name);
    call.reply(Answer::value("true"));
    return true;
  };
  fw::headless::HeadlessApp app(std::move(b));
  EXPECT_EQ(app.simulate_invoke("main", "kelvanto://localhost", "plugin:app|version").json, "\"140.0.0\"");
  auto refused = app.simulate_invoke("other", "kelvanto://localhost", "plugin:app|version");
  EXPECT_EQ(refused.kind, Answer::Kind::Reject);
  EXPECT_EQ(app.simulate_invoke("main", "kelvanto://localhost", "known").json, "true");
  auto missing = app.simulate_invoke("main", "kelvanto://localhost", "unknown");
  EXPECT_EQ(missing.kind, Answer::Kind::Reject);
  EXPECT_EQ(missing.json, "\"Command unknown not found\"");
  EXPECT_EQ(handled.size(), 1u);
}

TEST(ManagedState, FirstRegistrationWins) {
  fw::headless::HeadlessApp app(fw::Builder{});
  EXPECT_EQ(app.state<int>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(app.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*app.state<int>(), 1);
}

TEST(Events, GoToTheNamedWebviewOnly) {
  fw::headless::HeadlessApp app(fw::Builder{});
  ASSERT_TRUE(app.create_window(window_spec("main", "index.html")));
  app.emit("main", "update-download-progress", {{"downloaded", 1}});
  app.emit("gone", "x", nullptr);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "update-download-progress");
  auto scripts = app.evaluated("main");
  ASSERT_FALSE(scripts.empty());
  EXPECT_NE(scripts.back().find("__dispatch(\"update-download-progress\",{\"downloaded\":1})"), std::string::npos);
}

TEST(RunLoop, SetupFailureExits101) {
  fw::Builder b;
  b.setup = [](fw::App&) -> Status { return fail("could not build the tray menu"); };
  EXPECT_EQ(fw::headless::run(std::move(b)), 101);
}

}  // namespace
