#include "support.hpp"

using namespace kel;
using namespace kel::desktop;
using namespace kel::desktop::testing;

namespace {

// Dialogs that let their callbacks go unanswered, as a facility that closes without a choice.
class SilentDialogs : public fw::Dialogs {
 public:
  void pick_folder(fw::DialogOptions, std::function<void(std::optional<std::filesystem::path>)>) override {}
  void pick_files(fw::DialogOptions, std::function<void(std::optional<std::vector<std::filesystem::path>>)>) override {}
  void save_file(fw::DialogOptions, std::function<void(std::optional<std::filesystem::path>)>) override {}
  void message(std::string, std::string, std::function<void()>) override {}
  void confirm(std::string, std::string, std::function<void(bool)>) override {}
};

class SilentDialogApp : public fw::headless::HeadlessApp {
 public:
  SilentDialogApp() : HeadlessApp(guarded_builder()) {}
  fw::Dialogs& dialogs() override { return dialogs_; }

 private:
  SilentDialogs dialogs_;
};

class PickersTest : public DesktopTest {
 protected:
  fw::headless::HeadlessApp app_{guarded_builder()};
};

TEST_F(PickersTest, PickFolderAnswersThePathOrNull) {
  app_.queue_dialog_answer(std::vector<std::string>{"/home/me/Projects/新项目"});
  EXPECT_EQ(call(app_, "pick_folder").json, "\"/home/me/Projects/新项目\"");
  app_.queue_dialog_answer(std::nullopt);
  EXPECT_EQ(call(app_, "pick_folder").json, "null");
  // The request leaves every setting at its default: no title.
  EXPECT_EQ(app_.dialog_requests(), (std::vector<std::string>{"folder:", "folder:"}));
}

TEST_F(PickersTest, PickMaterialFilesAnswersTheListInOrderOrNull) {
  app_.queue_dialog_answer(std::vector<std::string>{"/data/one.mp4"});
  EXPECT_EQ(call(app_, "pick_material_files").json, R"(["/data/one.mp4"])");
  app_.queue_dialog_answer(std::vector<std::string>{"/data/b.png", "/data/a.png"});
  EXPECT_EQ(call(app_, "pick_material_files").json, R"(["/data/b.png","/data/a.png"])");
  app_.queue_dialog_answer(std::nullopt);
  EXPECT_EQ(call(app_, "pick_material_files").json, "null");  // a cancel is null, never []
}

TEST_F(PickersTest, PathsThatAreNotUnicodeComeBackWithReplacementCharacters) {
  app_.queue_dialog_answer(std::vector<std::string>{"/tmp/a\xFF" "b"});
  EXPECT_EQ(call(app_, "pick_folder").json, "\"/tmp/a\xEF\xBF\xBD" "b\"");
  app_.queue_dialog_answer(std::vector<std::string>{"/tmp/c\xC3"});
  EXPECT_EQ(call(app_, "pick_material_files").json, "[\"/tmp/c\xEF\xBF\xBD\"]");
}

TEST_F(PickersTest, ADialogThatNeverAnswersGivesNull) {
  SilentDialogApp app;
  EXPECT_EQ(call(app, "pick_folder").json, "null");
  EXPECT_EQ(call(app, "pick_material_files").json, "null");
}

}  // namespace
