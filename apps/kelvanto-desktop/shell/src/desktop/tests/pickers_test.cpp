#include <algorithm>
#include <mutex>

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

// Dialogs that stay open until the test answers them, as a user who has not chosen yet.
class HeldDialogs : public SilentDialogs {
 public:
  void pick_folder(fw::DialogOptions, std::function<void(std::optional<std::filesystem::path>)> done) override {
    std::lock_guard<std::mutex> lock(mutex_);
    folders_.push_back(std::move(done));
  }
  void pick_files(fw::DialogOptions, std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.push_back(std::move(done));
  }
  std::size_t open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return folders_.size() + files_.size();
  }
  // Answers every open dialog: folder i chooses "/f{i}", file dialog i chooses "/m{i}".
  void answer_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < folders_.size(); ++i) folders_[i]("/f" + std::to_string(i));
    for (std::size_t i = 0; i < files_.size(); ++i) files_[i](std::vector<std::filesystem::path>{"/m" + std::to_string(i)});
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void(std::optional<std::filesystem::path>)>> folders_;
  std::vector<std::function<void(std::optional<std::vector<std::filesystem::path>>)>> files_;
};

class HeldDialogApp : public fw::headless::HeadlessApp {
 public:
  HeldDialogApp() : HeadlessApp(guarded_builder()) {}
  fw::Dialogs& dialogs() override { return dialogs_; }
  HeldDialogs dialogs_;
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

// Open pickers hold no worker of the runtime: with more of them open than it has workers,
// another asynchronous command still completes, and each picker answers once its dialog does.
TEST_F(PickersTest, OpenPickersLeaveTheRuntimeFree) {
  std::mutex mutex;
  std::vector<std::string> answers;  // outlives the app, whose dialogs hold the replies
  HeldDialogApp app;
  manage_fakes(app);
  constexpr int kEach = 5;  // of each picker; together more than the runtime's task threads
  for (int i = 0; i < 2 * kEach; ++i) {
    fw::InvokeCall call;
    call.name = i < kEach ? "pick_folder" : "pick_material_files";
    call.caller = fw::Caller{"main", "main", std::string(fw::kAppOrigin), true};
    call.reply = fw::Reply([&](const fw::Answer& answer) {
      std::lock_guard<std::mutex> lock(mutex);
      answers.push_back(answer.json);
    });
    app.route_invoke(std::move(call));
  }
  ASSERT_TRUE(app.pump_until([&] { return app.dialogs_.open() == 2 * kEach; }));
  auto other = call(app, "open_project_directory", R"({"path":")" + state_.path().string() + R"("})");
  EXPECT_EQ(other.kind, fw::Answer::Kind::Json) << other.json;
  EXPECT_EQ(other.json, "null");
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(answers.empty()) << "no picker answers before its dialog";
  }
  app.dialogs_.answer_all();
  ASSERT_TRUE(app.pump_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return answers.size() == 2u * kEach;
  }));
  std::sort(answers.begin(), answers.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kEach; ++i) {
    expected.push_back("\"/f" + std::to_string(i) + "\"");
    expected.push_back("[\"/m" + std::to_string(i) + "\"]");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answers, expected);
}

}  // namespace
